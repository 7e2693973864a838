# The log path of the log-ratio scores against the probability path: the
# sum hierarchy's merges of the engine on the same posterior, with and
# without its log posterior beside it, at N = 1e6, K = 30.
#   Rscript bench/logpath.R
# Environment: BENCH_THREADS (default "1,8"), BENCH_REPS (rounds, 2; the
# best is kept), BENCH_N (1e6), BENCH_K (30).

suppressPackageStartupMessages(library(kelvra))

env_numbers <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}

threads <- env_numbers("BENCH_THREADS", c(1, 8))
reps <- env_numbers("BENCH_REPS", 2)
n <- env_numbers("BENCH_N", 1e6)
k <- env_numbers("BENCH_K", 30)

# Log posteriors of a well-separated mixture: log joint densities spread
# over a thousand nats, so that about a tenth of the probabilities
# underflow to 0, as in real fits.
set.seed(37)
J <- matrix(-rexp(n * k, rate = 1 / 300), n, k)
top <- J[cbind(seq_len(n), max.col(J, ties.method = "first"))]
L <- J - (top + log(rowSums(exp(J - top))))
P <- exp(L)

seconds <- function(expr) {
  best <- Inf
  for (r in seq_len(reps)) best <- min(best, system.time(expr)[["elapsed"]])
  best
}

rows <- list()
for (w in c("cnst", "prop", "dich")) for (s in c("coda", "coda.norm")) for (t in threads) {
  t <- as.integer(t)
  prob <- seconds(.Call("kelvra_engine_watched", P, w, s, "sum", t, FALSE, PACKAGE = "kelvra"))
  logs <- seconds(.Call("kelvra_engine_logs_watched", P, L, w, s, "sum", t, FALSE,
                        PACKAGE = "kelvra"))
  rows[[length(rows) + 1]] <- data.frame(weight = w, score = s, threads = t,
                                         probabilities = prob, logs = logs,
                                         ratio = logs / prob)
}
out <- do.call(rbind, rows)
cat(sprintf("## Log path against probability path, sum hierarchy, N = %g, K = %d, %.1f%% zeros\n\n",
            n, k, 100 * mean(P == 0)))
cat("| weight | score | threads | probabilities (s) | logs (s) | logs / probabilities |\n")
cat("|---|---|---:|---:|---:|---:|\n")
cat(sprintf("| %s | %s | %d | %.3f | %.3f | %.2f |\n", out$weight, out$score, out$threads,
            out$probabilities, out$logs, out$ratio), sep = "")
