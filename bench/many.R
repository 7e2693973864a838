# Many components: the whole merge_hierarchy() call against its own
# criterion_matrix() on the same input and threads, where the bookkeeping
# of a hierarchy (best partners, rows that change owner) is what grows with
# K. Three tables: N = 20 and N = 10,000 at K = 1,000 and 2,000 (all 18
# pairs); K = 5,000 at N = 1,000 with the peak memory of the call (in a
# process of its own); K = 200 at N = 1e6 for cnst/entr and dich/demp.
#   Rscript bench/many.R            # or: make bench-many
# Environment: BENCH_THREADS (8), BENCH_PAIRS ("all" or e.g.
# "cnst/entr,dich/demp"), BENCH_K ("1000,2000"), BENCH_N ("20,10000"),
# BENCH_BIG ("5000:1000,200:1000000", K:N; "" for none), BENCH_REPS (1),
# BENCH_LATENCY ("1000:20,2000:20,1000:10000,2000:10000", K:N; "" for none):
# the Ctrl-C latency at each stage of those runs.
# Writes bench/results-many.md.

suppressPackageStartupMessages(library(kelvra))
source("bench/interrupt.R")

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
LATENCY <- Filter(nzchar, strsplit(env("BENCH_LATENCY", "1000:20,2000:20,1000:10000,2000:10000"),
                                   ",")[[1]])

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

# Seconds from SIGINT to the R prompt in a child process running
# merge_hierarchy() on its own n x k posterior (made there: handing it over
# would take longer than the call), the signal sent `at` of the way through
# a whole run timed first in the same child. The child notes the time its
# interrupt handler runs, after the engine has freed its workspace.
interrupt_at <- function(n, k, pair, at) {
  dir <- tempfile()
  dir.create(dir)
  child <- callr::r_bg(function(n, k, pair, threads, dir, make) {
    library(kelvra)
    options(kelvra.progress = FALSE)
    ws <- strsplit(pair, "/")[[1]]
    x <- make(n, k)
    run <- function() merge_hierarchy(x, ws[1], ws[2], threads = threads)
    table <- system.time(criterion_matrix(x, ws[1], ws[2], threads = threads))[["elapsed"]]
    whole <- system.time(run())[["elapsed"]]
    writeLines(format(c(table, whole)), file.path(dir, "times"))
    file.create(file.path(dir, "started"))
    got <- tryCatch(run(), interrupt = function(e) as.numeric(Sys.time()))
    if (is.numeric(got)) writeLines(format(got, digits = 15), file.path(dir, "prompt"))
    .Call("kelvra_live_workspaces", PACKAGE = "kelvra")
  }, args = list(n = n, k = k, pair = pair, threads = THREADS, dir = dir, make = many_posterior))
  while (!file.exists(file.path(dir, "started")) && child$is_alive()) Sys.sleep(0.005)
  times <- as.numeric(readLines(file.path(dir, "times")))
  got <- signal_child(child, dir, at(times[1], times[2]))
  data.frame(table = times[1], whole = times[2], latency = got$latency, live = got$live)
}

# The stages: within the first table (half its time), the levels (half way
# from the table's end to the run's end) and near the end (the last tenth,
# the result made in R).
STAGES <- list(
  "first table" = function(table, whole) table / 2,
  "levels" = function(table, whole) (table + whole) / 2,
  "end" = function(table, whole) 0.9 * whole
)

latency_rows <- function(kn) {
  v <- as.numeric(strsplit(kn, ":")[[1]])
  pairs <- c("cnst/entr", "dich/demp", "dich/coda.norm")
  do.call(rbind, lapply(pairs, function(p) do.call(rbind, lapply(names(STAGES), function(st) {
    # a signal timed from the run before may come after the end: try again
    for (attempt in 1:3) {
      r <- interrupt_at(v[2], v[1], p, STAGES[[st]])
      if (!is.na(r$latency)) break
    }
    cbind(data.frame(K = v[1], N = v[2], pair = p, stage = st), r)
  }))))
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
if (length(LATENCY)) {
  lat <- do.call(rbind, lapply(LATENCY, latency_rows))
  lines <- c(lines, "## Ctrl-C latency (SIGINT from the parent, one child process each)", "",
             paste("Milliseconds from the signal to the R prompt in the child; the stage as timed",
                   "by a criterion_matrix() and a whole run in the same child first (seconds)."), "",
             "| K | N | pair | stage | table | whole | latency (ms) | workspaces left |",
             "| --- | --- | --- | --- | --- | --- | --- | --- |",
             sprintf("| %d | %.0f | %s | %s | %.2f | %.2f | %s | %s |", lat$K, lat$N, lat$pair, lat$stage,
                     lat$table, lat$whole,
                     ifelse(is.na(lat$latency), "not interrupted", sprintf("%.0f", 1000 * lat$latency)),
                     format(lat$live)), "")
}
writeLines(lines, "bench/results-many.md")
writeLines(lines)
