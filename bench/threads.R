# Thread scaling of the engine and interrupt latency, at the sizes of a
# large run. bench/run.R includes these tables; on their own (about 13
# minutes):
#   Rscript bench/threads.R            # or: make bench-threads
# Environment: BENCH_THREADS (default "1,2,4,8"), BENCH_REPS (at least so
# many rounds, 2), BENCH_MIN_SECONDS (more rounds until they take so long, 10).
# Writes bench/results-threads.md (so does bench/run.R).

suppressPackageStartupMessages(library(kelvra))
source("bench/interrupt.R")

THREAD_N <- 1e6
THREAD_K <- 30
MAX_ROUNDS <- 25
LATENCY_N <- 1e6
LATENCY_K <- 50
ALL_PAIRS <- expand.grid(weight = c("cnst", "prop", "dich"),
                         score = c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop"),
                         stringsAsFactors = FALSE)

source("bench/helpers.R")

# Dirichlet(1) rows, component 7 exactly 0 in ~30% of rows, a tied row
# maximum in ~2% (as in bench/run.R).
bench_posterior <- function(n, k, seed) {
  set.seed(seed)
  x <- matrix(rgamma(n * k, 1), n, k)
  x[runif(n) < 0.3, 7] <- 0
  tied <- which(runif(n) < 0.02)
  top <- max.col(x, ties.method = "first")
  for (i in tied) {
    other <- setdiff(which(x[i, ] > 0), top[i])[1]
    x[i, other] <- x[i, top[i]]
  }
  x / rowSums(x)
}

engine_sum <- function(P, w, s, threads) {
  .Call("kelvra_run_engine", P, NULL, w, s, "sum", as.integer(threads), FALSE, FALSE,
        PACKAGE = "kelvra")
}

# Seconds of the sum hierarchy's merges (kelvra_run_engine: the R checks of the
# input, the same for every count, are left out), best of rounds that each
# run every count once: at least `reps` rounds, more while they have taken
# under `min_seconds` (at most MAX_ROUNDS), so that a run of a few hundredths
# of a second is not judged by two samples of a shared machine, and a slow
# spell of the machine falls on every count alike.
thread_table <- function(threads = env_numbers("BENCH_THREADS", c(1, 2, 4, 8)),
                         reps = env_numbers("BENCH_REPS", 2),
                         min_seconds = env_numbers("BENCH_MIN_SECONDS", 10),
                         log = message) {
  P <- bench_posterior(THREAD_N, THREAD_K, seed = THREAD_N)
  rows <- list()
  for (i in seq_len(nrow(ALL_PAIRS))) {
    w <- ALL_PAIRS$weight[i]
    s <- ALL_PAIRS$score[i]
    log(sprintf("threads: %s/%s", w, s))
    values <- vector("list", length(threads))
    times <- rep(Inf, length(threads))
    spent <- 0
    for (round in seq_len(MAX_ROUNDS)) {
      if (round > reps && spent >= min_seconds) break
      for (j in seq_along(threads)) {
        took <- system.time(v <- engine_sum(P, w, s, threads[j]))[["elapsed"]]
        times[j] <- min(times[j], took)
        spent <- spent + took
        values[[j]] <- v
      }
    }
    same <- all(vapply(values, identical, NA, values[[1]]))
    speed <- times[1] / times
    rows[[i]] <- c(
      w, s, sprintf("%.2f", times),
      if (length(threads) > 1) sprintf("%.2f", speed[-1]),
      if (length(threads) > 1) sprintf("%.2f", speed[-1] / threads[-1]),
      if (same) "yes" else "NO"
    )
  }
  df <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(df) <- c("weight", "score", paste0(threads, " thr (s)"),
                 if (length(threads) > 1) paste0("speed-up ", threads[-1]),
                 if (length(threads) > 1) paste0("efficiency ", threads[-1]),
                 "identical")
  df
}

# The pairs whose engine time is bound by memory bandwidth rather than by
# arithmetic: their end-to-end target at 8 threads is lower.
MEMORY_BOUND <- c("cnst/demp", "dich/demp", "dich/coda.norm")
WHOLE_THREADS <- c(1, 8)

whole_reps <- function() max(3, env_numbers("BENCH_REPS", 2))

# The whole merge_hierarchy() call, input checks and all, against the
# engine alone on the same, already checked matrix: best of rounds that each
# time both at both counts (at least `reps`, 3 or more, and more while under
# `min_seconds`): a ratio of two timings needs a few rounds of each.
# Targets: the whole call within 1.2x the engine at 1 and at 8 threads; an
# end-to-end speed-up at 8 threads of 4.8x (4.0x where memory-bound).
whole_call_table <- function(reps = whole_reps(),
                             min_seconds = env_numbers("BENCH_MIN_SECONDS", 10),
                             log = message) {
  P <- bench_posterior(THREAD_N, THREAD_K, seed = THREAD_N)
  rows <- list()
  for (i in seq_len(nrow(ALL_PAIRS))) {
    w <- ALL_PAIRS$weight[i]
    s <- ALL_PAIRS$score[i]
    log(sprintf("whole call: %s/%s", w, s))
    engine <- whole <- rep(Inf, length(WHOLE_THREADS))
    spent <- 0
    for (round in seq_len(MAX_ROUNDS)) {
      if (round > reps && spent >= min_seconds) break
      for (j in seq_along(WHOLE_THREADS)) {
        t <- WHOLE_THREADS[j]
        e <- system.time(engine_sum(P, w, s, t))[["elapsed"]]
        h <- system.time(merge_hierarchy(P, w, s, threads = t, progress = FALSE))[["elapsed"]]
        engine[j] <- min(engine[j], e)
        whole[j] <- min(whole[j], h)
        spent <- spent + e + h
      }
    }
    ratio <- whole / engine
    speed <- whole[1] / whole[2]
    target <- if (paste(w, s, sep = "/") %in% MEMORY_BOUND) 4.0 else 4.8
    met <- all(ratio <= 1.2) && speed >= target
    rows[[i]] <- c(w, s, sprintf("%.3f", engine), sprintf("%.3f", whole),
                   sprintf("%.2f", ratio), sprintf("%.2f", speed),
                   sprintf("%.1f", target), if (met) "yes" else "NO")
  }
  df <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(df) <- c("weight", "score", paste0("engine ", WHOLE_THREADS, " thr (s)"),
                 paste0("whole ", WHOLE_THREADS, " thr (s)"),
                 paste0("whole/engine ", WHOLE_THREADS), "speed-up 8 (whole)",
                 "target", "met")
  df
}

# Seconds from SIGINT to the R prompt in a child process running
# merge_hierarchy() at `stage`: "first table" (signal 1 s in) or "levels"
# (signal halfway between the end of the first table and the end of the
# run, both timed first: a criterion_matrix() of the same size and a whole
# run; the levels of a row method on many threads are over in a tenth of a
# second). The child notes the time its interrupt handler runs, after the
# engine has freed its workspace.
interrupt_latency <- function(P, w, s, threads, stage) {
  dir <- tempfile()
  dir.create(dir)
  child <- callr::r_bg(function(P, w, s, threads, dir) {
    library(kelvra)
    options(kelvra.progress = FALSE)
    table <- system.time(criterion_matrix(P, w, s, threads = threads))[["elapsed"]]
    whole <- system.time(merge_hierarchy(P, w, s, threads = threads))[["elapsed"]]
    writeLines(format(c(table, whole)), file.path(dir, "table"))
    file.create(file.path(dir, "started"))
    got <- tryCatch(merge_hierarchy(P, w, s, threads = threads),
                    interrupt = function(e) as.numeric(Sys.time()))
    if (is.numeric(got)) writeLines(format(got, digits = 15), file.path(dir, "prompt"))
    .Call("kelvra_live_workspaces", PACKAGE = "kelvra")
  }, args = list(P = P, w = w, s = s, threads = threads, dir = dir))
  while (!file.exists(file.path(dir, "started")) && child$is_alive()) Sys.sleep(0.02)
  times <- as.numeric(readLines(file.path(dir, "table")))
  table <- times[1]
  got <- signal_child(child, dir, if (stage == "first table") 1 else (times[1] + times[2]) / 2)
  list(latency = got$latency, table = table, live = got$live)
}

# The same with the signal sent during the input checks of a much wider
# matrix (N = LATENCY_N, K = CHECKS_K, 3.2 GB), half way through them as
# timed by a first as_posterior() in the child. The child makes its own
# matrix: handing it over would take longer than the call. Returns the
# latency and the checks' time.
CHECKS_K <- 400
checks_latency <- function(w, s, threads) {
  dir <- tempfile()
  dir.create(dir)
  child <- callr::r_bg(function(n, k, w, s, threads, dir) {
    library(kelvra)
    options(kelvra.progress = FALSE)
    set.seed(1)
    P <- runif(n * k) # filled in place: no second copy
    dim(P) <- c(n, k)
    checks <- system.time(kelvra:::as_posterior(P, threads = threads))[["elapsed"]]
    writeLines(format(checks), file.path(dir, "checks"))
    got <- tryCatch(merge_hierarchy(P, w, s, threads = threads),
                    interrupt = function(e) as.numeric(Sys.time()))
    if (is.numeric(got)) writeLines(format(got, digits = 15), file.path(dir, "prompt"))
    .Call("kelvra_live_workspaces", PACKAGE = "kelvra")
  }, args = list(n = LATENCY_N, k = CHECKS_K, w = w, s = s, threads = threads, dir = dir))
  checks_file <- file.path(dir, "checks")
  while (!file.exists(checks_file) && child$is_alive()) Sys.sleep(0.001)
  Sys.sleep(0.005) # the file is written just before the call starts
  checks <- as.numeric(readLines(checks_file))
  got <- signal_child(child, dir, checks / 2)
  list(latency = got$latency, checks = checks, live = got$live)
}

latency_table <- function(threads = c(1, 4), log = message) {
  P <- bench_posterior(LATENCY_N, LATENCY_K, seed = 7)
  # a row method's every level is like its first table, row passes and all,
  # and that table is over before R has checked the input
  cases <- rbind(
    expand.grid(stage = c("first table", "levels"), threads = threads,
                pair = "cnst/entr", stringsAsFactors = FALSE),
    expand.grid(stage = "levels", threads = threads, pair = c("dich/demp", "dich/coda"),
                stringsAsFactors = FALSE)
  )
  rows <- lapply(seq_len(nrow(cases)), function(i) {
    cs <- cases[i, ]
    ws <- strsplit(cs$pair, "/")[[1]]
    log(sprintf("interrupt: %s, %s, %d threads", cs$pair, cs$stage, cs$threads))
    # the levels of "dich"/"demp" last a few hundredths of a second, so a
    # signal timed from an earlier run may come after the end: try again
    for (attempt in 1:3) {
      r <- interrupt_latency(P, ws[1], ws[2], cs$threads, cs$stage)
      if (!is.na(r$latency)) break
    }
    c(ws, cs$threads, cs$stage, sprintf("%.2f", r$table),
      if (is.na(r$latency)) "not interrupted" else sprintf("%.0f", 1000 * r$latency),
      format(r$live))
  })
  checks <- lapply(threads, function(t) {
    log(sprintf("interrupt: dich/demp, checks, %d threads", t))
    r <- checks_latency("dich", "demp", t)
    c("dich", "demp", t, sprintf("checks (K = %d, %.2f s)", CHECKS_K, r$checks), "-",
      if (is.na(r$latency)) "not interrupted" else sprintf("%.0f", 1000 * r$latency),
      format(r$live))
  })
  df <- as.data.frame(do.call(rbind, c(rows, checks)), stringsAsFactors = FALSE)
  names(df) <- c("weight", "score", "threads", "stage", "first table (s)",
                 "SIGINT to prompt (ms)", "workspaces left")
  df
}

threads_md <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

whole_call_md <- function(whole) {
  c(sprintf("## The whole call: merge_hierarchy() against the engine, N = %s, K = %d",
            format(THREAD_N, big.mark = ",", scientific = FALSE), THREAD_K),
    "",
    paste(sprintf("Seconds, best of rounds (at least %g, more until they have taken %g s)",
                  whole_reps(), env_numbers("BENCH_MIN_SECONDS", 10)),
          "of the sum hierarchy by kelvra_run_engine",
          "on a checked matrix and by the whole merge_hierarchy() call (input checks,",
          "engine, result); targets: the whole call within 1.2x the engine at 1 and",
          "8 threads, and an end-to-end speed-up at 8 threads of at least 4.8x",
          sprintf("(4.0x for the pairs bound by memory: %s).", paste(MEMORY_BOUND, collapse = ", "))),
    "", threads_md(whole))
}

thread_report <- function(log = message) {
  th <- thread_table(log = log)
  whole <- whole_call_table(log = log)
  lat <- latency_table(log = log)
  c(sprintf("## Threads: sum hierarchy (kelvra_run_engine), N = %s, K = %d",
            format(THREAD_N, big.mark = ",", scientific = FALSE), THREAD_K),
    "",
    paste(sprintf(paste("Seconds, best of rounds that each run every count once",
                        "(at least %g rounds, more until they have taken %g s, at most %d);"),
                  env_numbers("BENCH_REPS", 2), env_numbers("BENCH_MIN_SECONDS", 10),
                  MAX_ROUNDS),
          "speed-up and efficiency (speed-up / threads) against 1 thread;",
          "\"identical\" compares the merges of every count."),
    "", threads_md(th), "",
    whole_call_md(whole), "",
    sprintf("## Interrupt latency: merge_hierarchy(), N = %s, K = %d",
            format(LATENCY_N, big.mark = ",", scientific = FALSE), LATENCY_K),
    "",
    paste("Time from SIGINT to the R prompt in a child process (its interrupt",
          "handler), signalled 1 s into the first table or halfway through the",
          "levels (between the ends of the first table and of the run, as timed",
          "before), or half way through the input checks of a",
          sprintf("%s x %d matrix, as timed before.", format(LATENCY_N, big.mark = ",",
                  scientific = FALSE), CHECKS_K)),
    "", threads_md(lat))
}

# bench/results-threads.md: the machine, then the report's lines.
write_thread_results <- function(report) {
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  text <- c("# kelvra thread benchmarks", "",
            sprintf("%s; %s; %d cores; kelvra %s.", R.version.string,
                    trimws(sub("^model name\\s*:", "", cpu)), parallel::detectCores(),
                    packageVersion("kelvra")), "",
            report)
  writeLines(text, "bench/results-threads.md")
  invisible(text)
}

if (sys.nframe() == 0L) writeLines(write_thread_results(thread_report()))
