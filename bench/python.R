# The Python package's end-to-end merge_hierarchy() beside R's, on the same
# N = 1e6, K = 30 posterior, for four pairs, at one thread count: best of
# BENCH_REPS rounds (default 3) that each run both languages once. Python
# must stay within 1.2x of R. Needs `make python` first (or: make bench-python).
#   Rscript bench/python.R      # writes bench/results-python.md
# Environment: BENCH_THREADS (default 4), BENCH_REPS.

suppressPackageStartupMessages(library(kelvra))
source("bench/threads.R")

PY_PAIRS <- list(c("cnst", "entr"), c("prop", "demp.mod"), c("dich", "demp"),
                 c("cnst", "coda.norm"))
python <- "python/.venv/bin/python"

python_table <- function(threads = env_numbers("BENCH_THREADS", 4),
                         reps = env_numbers("BENCH_REPS", 3), log = message) {
  P <- bench_posterior(THREAD_N, THREAD_K, seed = THREAD_N)
  file <- tempfile(fileext = ".bin")
  on.exit(unlink(file))
  writeBin(as.vector(P), file)
  rows <- lapply(PY_PAIRS, function(pair) {
    log(sprintf("python: %s/%s", pair[[1]], pair[[2]]))
    r <- py <- Inf
    for (round in seq_len(reps)) {
      r <- min(r, system.time(merge_hierarchy(P, pair[[1]], pair[[2]], threads = threads,
                                              progress = FALSE))[["elapsed"]])
      out <- system2(python, c("-P", "bench/python_time.py", file, nrow(P), ncol(P),
                               pair[[1]], pair[[2]], threads), stdout = TRUE)
      py <- min(py, as.numeric(out[[length(out)]]))
    }
    data.frame(pair = paste(pair, collapse = "/"), r = r, python = py, ratio = py / r)
  })
  do.call(rbind, rows)
}

python_md <- function(t, threads) {
  c(sprintf("| pair (%d thread%s) | R, s | Python, s | Python / R |", threads,
            if (threads == 1) "" else "s"),
    "|---|---:|---:|---:|",
    sprintf("| %s | %.3f | %.3f | %.2f |", t$pair, t$r, t$python, t$ratio))
}

if (sys.nframe() == 0L) {
  threads <- env_numbers("BENCH_THREADS", 4)
  t <- python_table(threads)
  text <- c("# kelvra for Python beside R", "",
            sprintf("merge_hierarchy() end to end (checks of the posterior included) on the same %g x %d posterior, best of %d rounds; target: Python within 1.2x of R.",
                    THREAD_N, THREAD_K, env_numbers("BENCH_REPS", 3)), "",
            python_md(t, threads))
  writeLines(text)
  writeLines(text, "bench/results-python.md")
  if (any(t$ratio > 1.2)) quit(status = 1)
}
