# Many components: the whole merge_hierarchy() call against its own
# criterion_matrix() on the same input and threads, where the bookkeeping
# of a hierarchy (best partners, rows that change owner) is what grows with
# K. Three tables: N = 20 and N = 10,000 at K = 1,000 and 2,000 (all 18
# pairs); K = 5,000 at N = 1,000 with the peak memory of the call (in a
# process of its own); K = 200 at N = 1e6 for cnst/entr and dich/demp.
#   Rscript bench/many.R            # or: make bench-many
# Environment: BENCH_THREADS (8), BENCH_PAIRS ("all" or e.g.
# "cnst/entr,dich/demp"), BENCH_K ("1000,2000"), BENCH_N ("20,10000"),
# BENCH_BIG ("5000:1000,200:1000000", K:N; "" for none), BENCH_REPS (1).
# Writes bench/results-many.md.

suppressPackageStartupMessages(library(kelvra))

env <- function(name, default) {
  v <- Sys.getenv(name, unset = NA)
  if (is.na(v)) default else v
}
THREADS <- as.integer(env("BENCH_THREADS", "8"))
REPS <- as.integer(env("BENCH_REPS", "1"))
ALL <- paste(rep(c("cnst", "prop", "dich"), 6),
             rep(c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop"), each = 3), sep = "/")
PAIRS <- if (env("BENCH_PAIRS", "all") == "all") ALL else strsplit(env("BENCH_PAIRS", ""), ",")[[1]]
KS <- as.integer(strsplit(env("BENCH_K", "1000,2000"), ",")[[1]])
NS <- as.numeric(strsplit(env("BENCH_N", "20,10000"), ",")[[1]])
BIG <- Filter(nzchar, strsplit(env("BENCH_BIG", "5000:1000,200:1000000"), ",")[[1]])

# Dirichlet(1) rows: each component holds the maximum of about N / K rows.
many_posterior <- function(n, k, seed = 1) {
  set.seed(seed)
  x <- matrix(rgamma(n * k, 1), n, k)
  x / rowSums(x)
}

best_of <- function(f) min(replicate(REPS, system.time(f())[["elapsed"]]))

time_pair <- function(x, pair) {
  ws <- strsplit(pair, "/")[[1]]
  h <- best_of(function() merge_hierarchy(x, ws[1], ws[2], threads = THREADS, progress = FALSE))
  m <- best_of(function() criterion_matrix(x, ws[1], ws[2], threads = THREADS))
  data.frame(pair = pair, hierarchy = h, matrix = m, ratio = h / m)
}

# The call in a fresh R process, for its peak resident memory (VmHWM) after
# the posterior is made, and before.
peak_run <- function(n, k, pair) {
  ws <- strsplit(pair, "/")[[1]]
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(kelvra)); set.seed(1);",
    "x <- matrix(rgamma(%.0f * %d, 1), %.0f, %d); x <- x / rowSums(x);",
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', readLines('/proc/self/status'), value = TRUE)));",
    "before <- hwm(); t <- system.time(merge_hierarchy(x, '%s', '%s', threads = %d, progress = FALSE))[['elapsed']];",
    "cat(t, before / 1024, hwm() / 1024, '\\n')"), n, k, n, k, ws[1], ws[2], THREADS)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  v <- as.numeric(strsplit(trimws(tail(out, 1)), " ")[[1]])
  data.frame(K = k, N = n, pair = pair, hierarchy = v[1], peak_mb_before = v[2], peak_mb = v[3])
}

lines <- c("# Many components", "",
           sprintf("%s, %d threads, best of %d round(s); seconds.", format(Sys.time(), "%Y-%m-%d"),
                   THREADS, REPS), "")
for (n in NS) for (k in KS) {
  x <- many_posterior(n, k)
  rows <- do.call(rbind, lapply(PAIRS, function(p) time_pair(x, p)))
  lines <- c(lines, sprintf("## N = %.0f, K = %d", n, k), "",
             "| pair | merge_hierarchy() | criterion_matrix() | ratio |", "| --- | --- | --- | --- |",
             sprintf("| %s | %.3f | %.3f | %.1f |", rows$pair, rows$hierarchy, rows$matrix, rows$ratio), "")
  cat(sprintf("N = %.0f, K = %d done\n", n, k))
}
if (length(BIG)) {
  big <- do.call(rbind, lapply(BIG, function(kn) {
    v <- as.numeric(strsplit(kn, ":")[[1]])
    pairs <- c("cnst/entr", "dich/demp")
    do.call(rbind, lapply(pairs, function(p) peak_run(v[2], v[1], p)))
  }))
  lines <- c(lines, "## Large K, large N (one process each)", "",
             "| K | N | pair | merge_hierarchy() | peak MB before | peak MB |", "| --- | --- | --- | --- | --- | --- |",
             sprintf("| %d | %.0f | %s | %.2f | %.0f | %.0f |", big$K, big$N, big$pair, big$hierarchy,
                     big$peak_mb_before, big$peak_mb), "")
}
writeLines(lines, "bench/results-many.md")
writeLines(lines)
