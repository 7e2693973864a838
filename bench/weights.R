# Observation weights: the sum hierarchy's merges of the engine without
# weights, with weights of 1 and with weights of which a fifth are 0, on
# the same posterior. "cnst"/"prop" weights with a score of two columns
# take the workspace's weighted kernels; "dich" and "demp" the plain
# row-order kernel of every pair of every level.
#   Rscript bench/weights.R
# Environment: BENCH_THREADS (default "1,8"), BENCH_REPS (rounds, 2; the
# best is kept), BENCH_N (2e5), BENCH_K (20).

suppressPackageStartupMessages(library(kelvra))

env_numbers <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}

threads <- env_numbers("BENCH_THREADS", c(1, 8))
reps <- env_numbers("BENCH_REPS", 2)
n <- env_numbers("BENCH_N", 2e5)
k <- env_numbers("BENCH_K", 20)

set.seed(41)
P <- matrix(rexp(n * k)^3, n, k)
P <- P / rowSums(P)
cases <- list(none = NULL, ones = rep(1, n), fifth_zero = ifelse(seq_len(n) %% 5 == 0, 0, 1.5))

seconds <- function(run) {
  best <- Inf
  for (r in seq_len(reps)) best <- min(best, system.time(run())[["elapsed"]])
  best
}

cat(sprintf("## Observation weights, sum hierarchy, N = %g, K = %d\n\n", n, k))
cat("| weight | score | threads | none (s) | ones (s) | a fifth 0 (s) | ones / none |\n")
cat("|---|---|---:|---:|---:|---:|---:|\n")
pairs <- list(c("cnst", "entr"), c("prop", "demp.mod"), c("cnst", "coda.norm"),
              c("dich", "demp"), c("dich", "entr"), c("prop", "demp"))
for (m in pairs) for (t in threads) {
  t <- as.integer(t)
  s <- vapply(cases, function(u) {
    seconds(function() .Call("kelvra_run_weighted", P, NULL, m[[1]], m[[2]], "sum", t, FALSE,
                             FALSE, u, PACKAGE = "kelvra"))
  }, 0)
  cat(sprintf("| %s | %s | %d | %.3f | %.3f | %.3f | %.2f |\n", m[[1]], m[[2]], t, s[["none"]],
              s[["ones"]], s[["fifth_zero"]], s[["ones"]] / s[["none"]]))
}
