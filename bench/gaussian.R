# merge_hierarchy(fit, criterion = "ridge.ratio") against a plain R
# computation of the same definitions on a coarse grid: every level takes
# the ridgeline ratio of all its pairs from 101 points of the ridgeline,
# each point by solve() and the two densities by their formula, and joins the
# best pair by moment matching. Fits of 8 to 30 components in 2 to 10
# dimensions; best of several runs. Run from the repository root:
#   Rscript bench/gaussian.R
# Prints the table and writes bench/gaussian-results.md.
#
# Second part: kelvra's merge_hierarchy(fit, criterion =, merged = "data")
# and "moments" against fpc's mergenormals() on the same mclust fits (fpc's
# whole hierarchy, numberstop = 1), when mclust and fpc are installed;
# writes bench/gaussian-fpc-results.md. `Rscript bench/gaussian.R fpc` runs
# this part alone, `ridge` the first.
#
# Third part (`rules`): fpc's stopping rules "dipuni", "diptantrum" and
# "predictive" (mergenormals() at its default cutoff) against the merge and
# suggest_k(h, rule = "dip" / "dip.tantrum" / "predictive") on the same fits;
# writes bench/gaussian-rules-results.md. fpc's "predictive" refits every
# half for every k, so it runs once, and on the smaller fits only.
# `Rscript bench/gaussian.R dip` runs the two dip rules alone (seconds, not
# minutes) and writes bench/gaussian-dip-results.md.
#
# Fourth part (`call`): the whole R call of merge_hierarchy(fit, criterion =
# "bhat") under both `merged` rules, in microseconds, against fpc's
# mergenormals(method = "bhat"), on the same fits; seconds, not minutes,
# where the `fpc` part runs fpc's ridgeline methods for minutes. Writes
# bench/gaussian-call-results.md.

suppressPackageStartupMessages(library(kelvra))

PARTS <- commandArgs(trailingOnly = TRUE)
if (!length(PARTS)) PARTS <- c("ridge", "fpc", "rules", "call")
OUT <- "bench/gaussian-results.md"
CASES <- expand.grid(k = c(8, 15, 30), d = c(2, 5, 10))
REPS_FAST <- 5
REPS_PLAIN <- 2
WORKERS <- 4

source("bench/helpers.R")

plain_density <- function(x, p, m, s) {
  q <- drop(crossprod(x - m, solve(s, x - m)))
  p * exp(-q / 2) / sqrt(det(2 * pi * s))
}

plain_ridge <- function(a, b, grid = seq(0, 1, length.out = 101)) {
  ia <- solve(a$s)
  ib <- solve(b$s)
  f <- vapply(grid, function(t) {
    x <- solve((1 - t) * ia + t * ib, (1 - t) * ia %*% a$m + t * ib %*% b$m)
    plain_density(x, a$p, a$m, a$s) + plain_density(x, b$p, b$m, b$s)
  }, numeric(1))
  n <- length(f)
  modes <- which(c(TRUE, f[-1] > f[-n]) & c(f[-n] >= f[-1], TRUE))
  if (length(modes) < 2) return(1)
  ends <- range(modes)
  min(f[ends[[1]]:ends[[2]]]) / min(f[ends])
}

plain_hierarchy <- function(mix) {
  d <- nrow(mix$mean)
  comps <- lapply(seq_along(mix$pro), function(j) {
    list(p = mix$pro[[j]], m = mix$mean[, j], s = matrix(mix$sigma[, , j], d))
  })
  value <- numeric(0)
  while (length(comps) > 1) {
    k <- length(comps)
    best <- c(0, 0, -Inf)
    for (a in 1:(k - 1)) for (b in (a + 1):k) {
      v <- plain_ridge(comps[[a]], comps[[b]])
      if (v > best[[3]]) best <- c(a, b, v)
    }
    a <- comps[[best[[1]]]]
    b <- comps[[best[[2]]]]
    p <- a$p + b$p
    m <- (a$p * a$m + b$p * b$m) / p
    s <- (a$p * (a$s + tcrossprod(a$m - m)) + b$p * (b$s + tcrossprod(b$m - m))) / p
    comps[[best[[1]]]] <- list(p = p, m = m, s = s)
    comps[[best[[2]]]] <- NULL
    value <- c(value, best[[3]])
  }
  value
}


# The least seconds per call over `reps` rounds of `calls` calls each: a
# round of many calls is well above the clock's resolution.
time_best <- function(reps, fn, calls = 1) {
  round <- function(i) system.time(for (j in seq_len(calls)) fn())[["elapsed"]] / calls
  min(vapply(seq_len(reps), round, numeric(1)))
}

fmt <- function(x, digits) formatC(x, digits = digits, format = "g")

# A results file: its title, when and where it ran and how it was timed,
# what a row is, and the table's lines.
write_results <- function(path, title, timing, about, table) {
  writeLines(c(
    paste("#", title), "",
    sprintf("Run %s on %s (%d cores; shared machine; %s).",
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), R.version.string,
            parallel::detectCores(), timing),
    "", about, "", table
  ), path)
}

# time_best() with rounds of at least `round_s` seconds each: a call of
# tens of microseconds needs thousands per round to be timed at all.
time_rounds <- function(reps, fn, round_s = 0.1) {
  once <- system.time(fn())[["elapsed"]]
  time_best(reps, fn, calls = max(1, ceiling(round_s / max(once, 1e-5))))
}

ridge_part <- function() {
  rows <- list()
  for (i in seq_len(nrow(CASES))) {
    k <- CASES$k[[i]]
    d <- CASES$d[[i]]
    mix <- make_mixture(k, d, seed = 100 * k + d)
    fast <- time_best(REPS_FAST, function() merge_hierarchy(mix, criterion = "ridge.ratio",
                                                            progress = FALSE), calls = 20)
    plain <- time_best(REPS_PLAIN, function() plain_hierarchy(mix))
    h <- merge_hierarchy(mix, criterion = "ridge.ratio", progress = FALSE)
    coarse <- plain_hierarchy(mix)
    rows[[i]] <- data.frame(K = k, d = d, kelvra_s = fast, plain_R_s = plain,
                            speedup = plain / fast,
                            first_merge_gap = abs(h$merges$criterion[[1]] - coarse[[1]]))
    message(sprintf("K = %2d, d = %2d: kelvra %.4f s, plain R %.2f s, %.0fx", k, d, fast, plain,
                    plain / fast))
  }
  table <- do.call(rbind, rows)
  print(table, digits = 3, row.names = FALSE)

  write_results(
    OUT, "Ridgeline merging: kelvra against a plain R coarse-grid computation",
    sprintf("timings are the best of %d rounds of 20 calls for kelvra, of %d runs for plain R",
            REPS_FAST, REPS_PLAIN),
    "Plain R: every level takes the ridgeline ratio of all its pairs from 101 points of the ridgeline (solve() per point), joins the best pair by moment matching. kelvra: `merge_hierarchy(mix, criterion = \"ridge.ratio\")`, the ratio located to 1e-6 in alpha. `gap`: the first merge's criterion, kelvra's against the coarse grid's.",
    c("| K | d | kelvra (s) | plain R (s) | speed-up | gap |",
      "|---:|---:|---:|---:|---:|---:|",
      sprintf("| %d | %d | %s | %s | %.0fx | %s |", table$K, table$d, fmt(table$kelvra_s, 3),
              fmt(table$plain_R_s, 3), table$speedup, fmt(table$first_merge_gap, 2))))
}

# mclust fits of faithful and of a simulated set (ten round groups in four
# dimensions), constrained and not.
fpc_fits <- function() {
  set.seed(7)
  centres <- matrix(runif(40, 0, 12), 10)
  sim <- centres[rep(1:10, each = 200), ] + matrix(rnorm(8000), 2000)
  data <- list(faithful = as.matrix(faithful), simulated = sim)
  cases <- list(list("faithful", 6, "VVV"), list("faithful", 6, "EEE"),
                list("faithful", 9, "VVI"), list("simulated", 10, "VVV"),
                list("simulated", 10, "EEE"))
  lapply(cases, function(cs) {
    x <- data[[cs[[1]]]]
    fit <- mclust::Mclust(x, G = cs[[2]], modelNames = cs[[3]], verbose = FALSE)
    list(name = sprintf("%s, G = %d, %s (N = %d, d = %d)", cs[[1]], cs[[2]], cs[[3]], nrow(x),
                        ncol(x)), x = x, fit = fit)
  })
}

fpc_part <- function() {
  if (!requireNamespace("mclust", quietly = TRUE) || !requireNamespace("fpc", quietly = TRUE)) {
    message("mclust and fpc are needed for the comparison with fpc; skipped.")
    return(invisible())
  }
  suppressPackageStartupMessages(library(mclust))
  rows <- list()
  for (case in fpc_fits()) for (crit in c("bhat", "ridge.ratio", "ridge.uni", "demp")) {
    x <- case$x
    fit <- case$fit
    theirs <- function() fpc::mergenormals(x, fit, method = crit, numberstop = 1)
    by_data <- function() merge_hierarchy(fit, criterion = crit, merged = "data", progress = FALSE)
    by_moments <- function() merge_hierarchy(fit, criterion = crit, progress = FALSE)
    t_fpc <- time_rounds(REPS_PLAIN, theirs)
    t_data <- time_rounds(REPS_FAST, by_data)
    t_moments <- time_rounds(REPS_FAST, by_moments)
    # fpc records no values for "ridge.uni", and stops at the first level
    # without a unimodal pair
    fpc_values <- theirs()$valuemerged
    gap <- if (length(fpc_values)) max(abs(by_data()$merges$criterion - fpc_values)) else NA
    rows[[length(rows) + 1]] <- data.frame(fit = case$name, criterion = crit, fpc_s = t_fpc,
                                           data_s = t_data, moments_s = t_moments,
                                           speedup = t_fpc / t_data,
                                           speedup_moments = t_fpc / t_moments, gap = gap)
    message(sprintf("%s, %s: fpc %.4f s, kelvra data %.6f s (%.0fx), moments %.6f s (%.0fx)",
                    case$name, crit, t_fpc, t_data, t_fpc / t_data, t_moments,
                    t_fpc / t_moments))
  }
  table <- do.call(rbind, rows)
  print(table, digits = 3, row.names = FALSE)
  write_results(
    "bench/gaussian-fpc-results.md", "Gaussian merging: kelvra against fpc's mergenormals()",
    sprintf("per call, the best of %d rounds for fpc and of %d rounds for kelvra, each round at least 0.1 s of calls",
            REPS_PLAIN, REPS_FAST),
    "Each row is one mclust fit and criterion, the whole hierarchy down to one cluster: `fpc::mergenormals(x, fit, method, numberstop = 1)` against `merge_hierarchy(fit, criterion = , merged = \"data\")` (fpc's rule for merged clusters) and the default `merged = \"moments\"`. `gap`: the largest difference between fpc's merge values and kelvra's under `\"data\"` (for \"ridge.ratio\" fpc's grid of step 0.005 is the larger error; fpc records no values for \"ridge.uni\", whose fpc run stops where no pair is unimodal and kelvra's goes on to one cluster).",
    c("| fit | criterion | fpc (s) | kelvra data (s) | kelvra moments (s) | speed-up (data) | speed-up (moments) | gap |",
      "|:---|:---|---:|---:|---:|---:|---:|---:|",
      sprintf("| %s | %s | %s | %s | %s | %.0fx | %.0fx | %s |", table$fit, table$criterion,
              fmt(table$fpc_s, 3), fmt(table$data_s, 3), fmt(table$moments_s, 3), table$speedup,
              table$speedup_moments, fmt(table$gap, 2))))
}

# One fpc method against kelvra's merge and rule on one fit, each run from
# the same seed; the suggested k of both.
rule_row <- function(case, method, rule, reps) {
  x <- case$x
  fit <- case$fit
  theirs <- function() {
    set.seed(1)
    length(fpc::mergenormals(x, fit, method = method)$clusternumbers)
  }
  ours <- function() {
    set.seed(1)
    criterion <- if (rule == "predictive") "demp" else "ridge.ratio"
    suggest_k(merge_hierarchy(fit, criterion = criterion, merged = "data", progress = FALSE),
              rule = rule)
  }
  t_fpc <- time_best(reps, theirs)
  t_ours <- time_best(if (rule == "predictive") 1 else REPS_FAST, ours)
  # the halvings' refits run on the plan's workers: a multicore plan as well
  t_workers <- NA
  if (rule == "predictive" && future::supportsMulticore()) {
    old <- future::plan(future::multicore, workers = WORKERS)
    t_workers <- time_best(2, ours)
    future::plan(old)
  }
  data.frame(fit = case$name, method = method, rule = rule, fpc_s = t_fpc, kelvra_s = t_ours,
             speedup = t_fpc / t_ours, workers_s = t_workers, speedup_workers = t_fpc / t_workers,
             k_fpc = theirs(), k_kelvra = ours())
}

rules_part <- function(predictive = TRUE, path = "bench/gaussian-rules-results.md") {
  if (!requireNamespace("mclust", quietly = TRUE) || !requireNamespace("fpc", quietly = TRUE) ||
      !requireNamespace("diptest", quietly = TRUE)) {
    message("mclust, fpc and diptest are needed for the stopping rules against fpc; skipped.")
    return(invisible())
  }
  suppressPackageStartupMessages(library(mclust))
  rows <- list()
  for (case in fpc_fits()) {
    methods <- c(dipuni = "dip", diptantrum = "dip.tantrum")
    if (predictive && nrow(case$x) < 1000) methods <- c(methods, predictive = "predictive")
    for (m in names(methods)) {
      row <- rule_row(case, m, methods[[m]], if (m == "predictive") 1 else REPS_PLAIN)
      message(sprintf("%s, %s: fpc %.3f s, kelvra %.4f s (%.0fx), k %d and %d", case$name, m,
                      row$fpc_s, row$kelvra_s, row$speedup, row$k_fpc, row$k_kelvra))
      rows[[length(rows) + 1]] <- row
    }
  }
  table <- do.call(rbind, rows)
  print(table, digits = 3, row.names = FALSE)
  write_results(
    path, "Stopping rules: kelvra against fpc's mergenormals()",
    sprintf("best of %d runs%s", REPS_PLAIN, if (predictive) ", one for \"predictive\"" else ""),
    sprintf("Each row is one mclust fit and method at fpc's default cutoff: `fpc::mergenormals(x, fit, method)` against `suggest_k(merge_hierarchy(fit, criterion, merged = \"data\"), rule)`, the merge included (\"ridge.ratio\" for the dip rules, \"demp\" for \"predictive\", as fpc orders them). Both from `set.seed(1)`, both in one R session; for \"predictive\" kelvra also under `future::plan(multicore, workers = %d)`, which runs the halvings' refits (fpc has no such option). fpc's \"dipuni\" draws Tantrum's p-value, kelvra's \"dip\" is Hartigan's. kelvra's \"predictive\" refits each half once, by the fit's model; fpc refits it afresh for every k with every model.", WORKERS),
    c(sprintf("| fit | fpc method | kelvra rule | fpc (s) | kelvra (s) | speed-up | kelvra, %d workers (s) | speed-up | k (fpc) | k (kelvra) |", WORKERS),
      "|:---|:---|:---|---:|---:|---:|---:|---:|---:|---:|",
      sprintf("| %s | %s | %s | %s | %s | %.0fx | %s | %s | %d | %d |", table$fit, table$method,
              table$rule, fmt(table$fpc_s, 3), fmt(table$kelvra_s, 3), table$speedup,
              ifelse(is.na(table$workers_s), "", fmt(table$workers_s, 3)),
              ifelse(is.na(table$workers_s), "", sprintf("%.0fx", table$speedup_workers)),
              table$k_fpc, table$k_kelvra)))
}

# The whole call, argument checks and the classed result included: fpc
# takes a few milliseconds here, so a call of tens of microseconds is timed
# in rounds of thousands of calls.
call_part <- function() {
  if (!requireNamespace("mclust", quietly = TRUE) || !requireNamespace("fpc", quietly = TRUE)) {
    message("mclust and fpc are needed for the whole call against fpc; skipped.")
    return(invisible())
  }
  # Mclust() calls mclustBIC() by name
  suppressPackageStartupMessages(library(mclust))
  rows <- list()
  for (case in fpc_fits()) {
    x <- case$x
    fit <- case$fit
    t_fpc <- time_rounds(5, function() fpc::mergenormals(x, fit, method = "bhat", numberstop = 1),
                         round_s = 0.2)
    for (merged in c("data", "moments")) {
      t_ours <- time_rounds(5, function() merge_hierarchy(fit, criterion = "bhat", merged = merged),
                            round_s = 0.2)
      rows[[length(rows) + 1]] <- data.frame(fit = case$name, merged = merged,
                                             fpc_us = t_fpc * 1e6, kelvra_us = t_ours * 1e6,
                                             speedup = t_fpc / t_ours)
      message(sprintf("%s, %s: fpc %.0f us, kelvra %.1f us (%.0fx)", case$name, merged,
                      t_fpc * 1e6, t_ours * 1e6, t_fpc / t_ours))
    }
  }
  table <- do.call(rbind, rows)
  print(table, digits = 3, row.names = FALSE)
  write_results(
    "bench/gaussian-call-results.md", "The whole call: merge_hierarchy(criterion = \"bhat\") against fpc",
    "per call, the best of 5 rounds of at least 0.2 s of calls each",
    "Each row is one mclust fit: `merge_hierarchy(fit, criterion = \"bhat\", merged = )` with the default progress, the whole R call (checks, merges, levels, the classed result), against `fpc::mergenormals(x, fit, method = \"bhat\", numberstop = 1)`.",
    c("| fit | merged | fpc (us) | kelvra (us) | speed-up |",
      "|:---|:---|---:|---:|---:|",
      sprintf("| %s | %s | %.0f | %.1f | %.0fx |", table$fit, table$merged, table$fpc_us,
              table$kelvra_us, table$speedup)))
}

if ("ridge" %in% PARTS) ridge_part()
if ("fpc" %in% PARTS) fpc_part()
if ("rules" %in% PARTS) rules_part()
if ("dip" %in% PARTS) rules_part(predictive = FALSE, path = "bench/gaussian-dip-results.md")
if ("call" %in% PARTS) call_part()
