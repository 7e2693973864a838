# Wall time of bootstrap_hierarchy(): B = 200 replicates at N = 10,000,
# K = 20, in this session (plan sequential) and on 1 and 4 background
# sessions (plan multisession), one engine thread per replicate. Checks that
# every plan gives the identical result. Run from the repository root:
#   Rscript bench/bootstrap.R
# Prints the table and writes it to bench/bootstrap-results.md.
#   Rscript bench/bootstrap.R replicate
# times instead one replicate against the hierarchy it rebuilds at many
# components (K = 3,000, N = 20; BENCH_K, BENCH_N), in this session: what a
# replicate adds to its hierarchy is the comparison of the two.

suppressPackageStartupMessages({
  library(kelvra)
  library(future)
})

if (identical(commandArgs(TRUE), "replicate")) {
  k <- as.integer(Sys.getenv("BENCH_K", "3000"))
  n <- as.integer(Sys.getenv("BENCH_N", "20"))
  set.seed(1)
  x <- matrix(rgamma(n * k, 1), n, k)
  p <- x / rowSums(x)
  plan(sequential)
  hierarchy <- median(vapply(1:3, function(r) {
    system.time(h <<- merge_hierarchy(p, threads = 1))[["elapsed"]]
  }, numeric(1)))
  B <- 3
  set.seed(2)
  replicate <- system.time(b <- bootstrap_hierarchy(h, B = B))[["elapsed"]] / B
  cat(sprintf("K = %d, N = %d: hierarchy %.2f s, replicate %.2f s (%.1fx), %d built\n",
              k, n, hierarchy, replicate, replicate / hierarchy, b$built))
  quit(save = "no")
}

N <- 10000
K <- 20
B <- 200
RUNS <- 3
PAIRS <- list(c("cnst", "entr"), c("prop", "demp.mod"))
OUT <- "bench/bootstrap-results.md"

# Dirichlet(1) rows: every component overlaps every other, so the
# replicates disagree at many levels and none fails.
make_posterior <- function(n, k, seed) {
  set.seed(seed)
  x <- matrix(rgamma(n * k, 1), n, k)
  x / rowSums(x)
}

# Median wall time of RUNS calls, with the plan's workers started (and
# warmed up by one small call) beforehand.
time_plan <- function(h, plan_fn, workers) {
  old <- if (is.null(workers)) plan(plan_fn) else plan(plan_fn, workers = workers)
  on.exit(plan(old))
  set.seed(1)
  bootstrap_hierarchy(h, B = 4)
  times <- numeric(RUNS)
  for (r in seq_len(RUNS)) {
    set.seed(2026)
    times[[r]] <- system.time(b <- bootstrap_hierarchy(h, B = B))[["elapsed"]]
  }
  list(time = median(times), result = b)
}

plans <- list(
  list(name = "sequential", fn = sequential, workers = NULL),
  list(name = "multisession, 1 worker", fn = multisession, workers = 1),
  list(name = "multisession, 4 workers", fn = multisession, workers = 4)
)

p <- make_posterior(N, K, seed = N)
rows <- list()
for (pair in PAIRS) {
  h <- merge_hierarchy(p, pair[[1]], pair[[2]], threads = 1)
  one <- median(vapply(seq_len(RUNS), function(r) {
    system.time(merge_hierarchy(p, pair[[1]], pair[[2]], threads = 1))[["elapsed"]]
  }, numeric(1)))
  runs <- lapply(plans, function(pl) time_plan(h, pl$fn, pl$workers))
  base <- runs[[1]]
  for (i in seq_along(plans)) {
    rows[[length(rows) + 1]] <- data.frame(
      weight = pair[[1]], score = pair[[2]], plan = plans[[i]]$name,
      seconds = runs[[i]]$time,
      ms_per_replicate = 1000 * runs[[i]]$time / B,
      speed_up = base$time / runs[[i]]$time,
      one_hierarchy_ms = 1000 * one,
      identical = identical(runs[[i]]$result, base$result),
      failed = runs[[i]]$result$failed,
      mean_support = mean(runs[[i]]$result$support$support)
    )
    message(sprintf("%s/%s %s: %.2f s", pair[[1]], pair[[2]], plans[[i]]$name, runs[[i]]$time))
  }
}
table <- do.call(rbind, rows)

fmt <- function(x, d) formatC(x, digits = d, format = "f")
md <- c(
  "# bootstrap_hierarchy() timings",
  "",
  sprintf("%s; %d cores; kelvra %s; future %s, future.apply %s.",
          R.version.string, parallel::detectCores(), packageVersion("kelvra"),
          packageVersion("future"), packageVersion("future.apply")),
  sprintf(paste("N = %s, K = %d, B = %d; Dirichlet(1) rows, seed = N. Wall time, median of %d",
                "calls, workers started beforehand; one engine thread per replicate.",
                "\"identical\": the whole result equals that of plan sequential for the same seed."),
          format(N, big.mark = ","), K, B, RUNS),
  "",
  "| weight | score | plan | time (s) | per replicate (ms) | speed-up | one hierarchy (ms) | identical | failed | mean support |",
  "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
  sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %d | %s |", table$weight, table$score,
          table$plan, fmt(table$seconds, 2), fmt(table$ms_per_replicate, 1),
          fmt(table$speed_up, 2), fmt(table$one_hierarchy_ms, 1),
          ifelse(table$identical, "yes", "NO"), table$failed, fmt(table$mean_support, 3))
)
writeLines(md, OUT)
cat(md, sep = "\n")
if (!all(table$identical)) stop("the plans gave different results")
