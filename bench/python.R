# The Python package's end-to-end merge_hierarchy() beside R's, on the same
# N = 1e6, K = 30 posterior, for four pairs, on 1 and 8 threads: best of
# BENCH_REPS rounds (default 3) in each language, the rounds alternating
# between them. Python must stay within 1.2x of R. R times its calls here,
# Python in bench/python_time.py, in processes warmed by a first call, so
# neither pays for a cold start. Needs `make python` first (or: make
# bench-python).
#   Rscript bench/python.R      # writes bench/results-python.md
# Environment: BENCH_THREADS (default "1,8"), BENCH_REPS.

suppressPackageStartupMessages(library(kelvra))
source("bench/threads.R")

PY_PAIRS <- list(c("cnst", "entr"), c("prop", "demp.mod"), c("dich", "demp"),
                 c("cnst", "coda.norm"))
python <- "python/.venv/bin/python"

python_table <- function(threads = env_numbers("BENCH_THREADS", c(1, 8)),
                         reps = env_numbers("BENCH_REPS", 3), log = message) {
  P <- bench_posterior(THREAD_N, THREAD_K, seed = THREAD_N)
  file <- tempfile(fileext = ".bin")
  on.exit(unlink(file))
  writeBin(as.vector(P), file)
  runs <- expand.grid(pair = seq_along(PY_PAIRS), threads = threads)
  rows <- lapply(seq_len(nrow(runs)), function(i) {
    pair <- PY_PAIRS[[runs$pair[[i]]]]
    threads <- runs$threads[[i]]
    log(sprintf("python: %s/%s, %d threads", pair[[1]], pair[[2]], threads))
    # rounds alternate between the languages, so that a slow spell of the
    # machine slows both; each Python process times two calls, the first
    # warming it as R's process is warm
    r <- py <- Inf
    for (round in seq_len(reps)) {
      r <- min(r, system.time(suppressWarnings(
        merge_hierarchy(P, pair[[1]], pair[[2]], threads = threads, progress = FALSE)
      ))[["elapsed"]])
      out <- system2(python, c("-P", "bench/python_time.py", file, nrow(P), ncol(P),
                               pair[[1]], pair[[2]], threads, 2), stdout = TRUE)
      py <- min(py, as.numeric(out[[length(out)]]))
    }
    data.frame(pair = paste(pair, collapse = "/"), threads = threads, r = r, python = py,
               ratio = py / r)
  })
  do.call(rbind, rows)
}

python_md <- function(t) {
  c("| pair | threads | R, s | Python, s | Python / R |",
    "|---|---:|---:|---:|---:|",
    sprintf("| %s | %d | %.3f | %.3f | %.2f |", t$pair, t$threads, t$r, t$python, t$ratio))
}

if (sys.nframe() == 0L) {
  t <- python_table()
  text <- c("# kelvra for Python beside R", "",
            sprintf("merge_hierarchy() end to end (checks of the posterior included) on the same %g x %d posterior, best of %d rounds that alternate between the languages (in each, Python times two calls in a process of its own); target: Python within 1.2x of R.",
                    THREAD_N, THREAD_K, env_numbers("BENCH_REPS", 3)), "",
            python_md(t))
  writeLines(text)
  writeLines(text, "bench/results-python.md")
  if (any(t$ratio > 1.2)) quit(status = 1)
}
