# The log path of the log-ratio scores against the probability path: the
# sum hierarchy's merges of the engine on the same posterior, with and
# without its log posterior beside it, at N = 1e6, K = 30.
#   Rscript bench/logpath.R
# Environment: BENCH_THREADS (default "1,8"), BENCH_REPS (rounds, 2; the
# best is kept), BENCH_N (1e6), BENCH_K (30).

suppressPackageStartupMessages(library(kelvra))

source("bench/helpers.R")

threads <- env_numbers("BENCH_THREADS", c(1, 8))
reps <- env_numbers("BENCH_REPS", 2)
n <- env_numbers("BENCH_N", 1e6)
k <- env_numbers("BENCH_K", 30)

# Log posteriors with log joint densities spread over `spread` nats: 30
# underflows nothing, so both paths run to the end; 300 underflows about a
# tenth of the probabilities to 0, as in real fits, where the probability
# path's log ratios are infinite (its time is then to its failure, if any).
fixture <- function(spread) {
  set.seed(37)
  J <- matrix(-rexp(n * k, rate = 1 / spread), n, k)
  top <- J[cbind(seq_len(n), max.col(J, ties.method = "first"))]
  L <- J - (top + log(rowSums(exp(J - top))))
  list(P = exp(L), L = L)
}

# The best of `reps` runs of run() and whether it failed.
seconds <- function(run) {
  best <- Inf
  failed <- FALSE
  for (r in seq_len(reps)) {
    t <- system.time(failed <- inherits(try(run(), silent = TRUE), "try-error"))
    best <- min(best, t[["elapsed"]])
  }
  c(best, failed)
}

cat(sprintf("## Log path against probability path, sum hierarchy, N = %g, K = %d\n\n", n, k))
cat("| zeros | weight | score | threads | probabilities (s) | logs (s) | logs / probabilities |\n")
cat("|---:|---|---|---:|---:|---:|---:|\n")
for (spread in c(30, 300)) {
  fx <- fixture(spread)
  zeros <- sprintf("%.1f%%", 100 * mean(fx$P == 0))
  for (w in c("cnst", "prop", "dich")) for (s in c("coda", "coda.norm")) for (t in threads) {
    t <- as.integer(t)
    prob <- seconds(function() .Call("kelvra_run_engine", fx$P, NULL, w, s, "sum", t,
                                     FALSE, FALSE, PACKAGE = "kelvra"))
    logs <- seconds(function() .Call("kelvra_run_engine", fx$P, fx$L, w, s, "sum", t,
                                     FALSE, FALSE, PACKAGE = "kelvra"))
    cat(sprintf("| %s | %s | %s | %d | %.3f%s | %.3f | %.2f |\n", zeros, w, s, t, prob[[1]],
                if (prob[[2]]) " (fails)" else "", logs[[1]], logs[[1]] / prob[[1]]))
  }
  rm(fx)
  invisible(gc())
}
