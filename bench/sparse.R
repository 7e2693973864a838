# Sparse posteriors (the Matrix package's dgCMatrix): the whole
# merge_hierarchy() call and criterion_matrix() on rows of a few nonzeros,
# with the peak memory of each call in a process of its own (VmHWM, beside
# the size of the sparse input). Three tables, at the sizes chosen by
# BENCH_SIZES ("N:K:nonzeros per row" for each, comma-separated):
#   few components, many rows (cnst/entr, dich/demp);
#   many components (cnst/entr, dich/demp, prop/prop);
#   the pairs that need whole rows (dich/entr, dich/prop): the hierarchy
#   against its own criterion matrix.
#   Rscript bench/sparse.R          # or: make bench-sparse
# Environment: BENCH_ROWS ("1e6:30:3"), BENCH_MANY ("1e5:1000:4"),
# BENCH_WHOLE ("1e4:2000:4"), BENCH_MEMORY ("yes"). Writes
# bench/results-sparse.md.

suppressPackageStartupMessages({
  library(kelvra)
  library(Matrix)
})

env <- function(name, default) {
  v <- Sys.getenv(name, unset = NA)
  if (is.na(v)) default else v
}
size_of <- function(text) {
  v <- as.numeric(strsplit(text, ":")[[1]])
  list(n = v[[1]], k = v[[2]], per_row = v[[3]])
}

# Rows of `per_row` distinct components, exponential values normalised.
sparse_posterior <- function(n, k, per_row, seed = 1) {
  set.seed(seed)
  j <- as.vector(vapply(seq_len(n), function(i) sample.int(k, per_row), integer(per_row)))
  x <- matrix(rexp(n * per_row), per_row, n)
  x <- as.vector(sweep(x, 2, colSums(x), "/"))
  sparseMatrix(i = rep(seq_len(n), each = per_row), j = j, x = x, dims = c(n, k))
}

input_mib <- function(p) (length(p@x) * 12 + length(p@p) * 4) / 2^20

# Seconds of one call, and, in a child process, its peak resident memory
# beyond that of the process holding the input.
measure <- function(p, what, pair) {
  ws <- strsplit(pair, "/")[[1]]
  call <- function(p) {
    if (what == "hierarchy") kelvra::merge_hierarchy(p, ws[1], ws[2], progress = FALSE)
    else kelvra::criterion_matrix(p, ws[1], ws[2], progress = FALSE)
  }
  seconds <- system.time(call(p))[["elapsed"]]
  peak <- NA_real_
  if (env("BENCH_MEMORY", "yes") == "yes" && requireNamespace("callr", quietly = TRUE)) {
    peak <- callr::r(function(p, call) {
      suppressPackageStartupMessages(library(Matrix))
      hwm <- function() {
        line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
        as.numeric(gsub("[^0-9]", "", line)) / 1024
      }
      before <- hwm()
      call(p)
      hwm() - before
    }, list(p = p, call = call))
  }
  data.frame(pair = pair, call = what, seconds = seconds, peak_MiB_beyond_input = peak)
}

table_of <- function(size, pairs, calls = "hierarchy") {
  s <- size_of(size)
  p <- sparse_posterior(s$n, s$k, s$per_row)
  rows <- do.call(rbind, lapply(pairs, function(pair) {
    do.call(rbind, lapply(calls, function(what) measure(p, what, pair)))
  }))
  list(title = sprintf("N = %g, K = %g, %g nonzeros per row (input %.1f MiB)", s$n, s$k,
                       s$per_row, input_mib(p)), rows = rows)
}

tables <- list(
  table_of(env("BENCH_ROWS", "1e6:30:3"), c("cnst/entr", "dich/demp")),
  table_of(env("BENCH_MANY", "1e5:1000:4"), c("cnst/entr", "dich/demp", "prop/prop")),
  table_of(env("BENCH_WHOLE", "1e4:2000:4"), c("dich/entr", "dich/prop"),
           c("hierarchy", "matrix"))
)
lines <- c("# Sparse posteriors", "",
           sprintf("%s, R %s, one thread (the sparse engine runs on one).", Sys.Date(),
                   getRversion()), "")
for (t in tables) {
  lines <- c(lines, paste0("## ", t$title), "",
             "| pair | call | seconds | peak MiB beyond the input |", "|---|---|---|---|",
             sprintf("| %s | %s | %.2f | %.0f |", t$rows$pair, t$rows$call, t$rows$seconds,
                     t$rows$peak_MiB_beyond_input), "")
}
writeLines(lines)
writeLines(lines, "bench/results-sparse.md")
