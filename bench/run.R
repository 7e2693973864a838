# Timings and memory of the installed kelvra against the plain yardstick
# (bench/plain.cpp), with bit-for-bit checks, thread scaling (also at
# N = 1e6 with the interrupt latency, bench/threads.R) and a comparison with
# mclust::clustCombi. Run from the repository root:
#   Rscript bench/run.R
# Prints the tables and writes them to bench/results.md (the thread tables
# also to bench/results-threads.md).

suppressPackageStartupMessages({
  library(kelvra)
  library(bench)
})

K <- 20
SIZES <- c(10000, 100000)
WEIGHTS <- c("cnst", "prop", "dich")
SCORES <- c("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")
# The yardstick takes about a minute per hierarchy at the larger size, so it
# runs there on these pairs only.
PLAIN_PAIRS_LARGE <- c("cnst/entr", "prop/coda", "dich/demp", "cnst/demp")
THREAD_PAIRS <- c("cnst/entr", "prop/coda", "dich/demp", "prop/demp.mod")
THREADS <- c(1, 2, 4)
OUT <- "bench/results.md"

started <- Sys.time()
progress <- function(...) {
  at <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  message(sprintf("[%5.0fs] ", at), sprintf(...))
}

# Dirichlet(1) rows with two kinds of exact edge: a zero in component 7 of
# about 30% of the rows (the xlog(0) and infinite-logarithm paths) and a tie
# for the row maximum in about 2% of the rows (the dominance tie rule).
# Zeros sit in one component only: with zeros in two columns every pair of a
# log-ratio score is NaN or -Inf for the "prop" and "dich" weights once the
# zero-free columns are merged, and a ratio score of two zeros in one row is
# NaN, so such data would end those hierarchies with "no comparable pair".
make_posterior <- function(n, k, seed) {
  set.seed(seed)
  x <- matrix(rgamma(n * k, 1), n, k)
  x[runif(n) < 0.3, 7] <- 0
  tied <- which(runif(n) < 0.02)
  for (i in tied) {
    top <- which.max(x[i, ])
    other <- setdiff(which(x[i, ] > 0), top)[1]
    x[i, other] <- x[i, top]
  }
  x / rowSums(x) # equal entries of a row stay equal after the division
}

call_kelvra <- function(name, ...) .Call(name, ..., PACKAGE = "kelvra")
hierarchy <- function(P, w, s) {
  call_kelvra("kelvra_get_hierarchical_partition_cpp", P, w, s)
}
hierarchy_mult <- function(P, w, s) {
  call_kelvra("kelvra_get_hierarchical_partition_mult_fast", P, w, s)
}
merge_step <- function(P, w, s) call_kelvra("kelvra_merge_step_cpp", P, w, s)
engine_sum <- function(P, w, s, threads) {
  call_kelvra("kelvra_run_engine", P, NULL, w, s, "sum", threads, FALSE, FALSE)
}

# Bit for bit: -0 and 0 differ, NaN payloads count.
same <- function(x, y) identical(x, y, num.eq = FALSE)

# Median time (s) and R memory allocated per call, from bench::mark with an
# iteration count sized from one warm-up call; also returns that call's value.
measure <- function(f, target = 1) {
  t0 <- system.time(value <- f())[["elapsed"]]
  n <- as.integer(min(50, max(5, ceiling(target / max(t0, 1e-4)))))
  m <- bench::mark(f(), iterations = n, check = FALSE, filter_gc = FALSE)
  list(time = as.numeric(m$median), mem = as.numeric(m$mem_alloc),
       value = value, n = n)
}

# One call of the yardstick, timed by itself: memory profiling would record
# its one R vector per observation per pair one by one.
measure_plain <- function(f) {
  time <- system.time(value <- f())[["elapsed"]]
  list(time = time, value = value)
}

fmt_n <- function(n) formatC(n, format = "d", big.mark = ",")
fmt_ms <- function(s) ifelse(is.na(s), "—", sprintf("%.1f", 1000 * s))
fmt_s <- function(s) ifelse(is.na(s), "—", sprintf("%.1f", s))
fmt_x <- function(r) {
  x <- formatC(r, format = "fg", digits = 3, big.mark = ",")
  ifelse(is.na(r), "—", trimws(x))
}
fmt_mem <- function(b) {
  ifelse(is.na(b), "—", format(bench::as_bench_bytes(b), trim = TRUE))
}

md_table <- function(df) {
  lines <- c(
    paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|"))
  )
  paste(lines, collapse = "\n")
}

report <- character()
emit <- function(...) {
  text <- paste0(...)
  cat(text, "\n", sep = "")
  report <<- c(report, text)
}

# ---- the yardstick itself ----------------------------------------------------

source("bench/check-plain.R")
progress("compiling the plain yardstick")
Rcpp::sourceCpp("bench/plain.cpp")
progress("checking the yardstick against the R reference")
check_plain(verbose = FALSE)

# ---- package vs yardstick ----------------------------------------------------

bench_pair <- function(P, w, s, plain_level) {
  ours <- tryCatch(
    list(h = measure(function() hierarchy(P, w, s)),
         m = measure(function() hierarchy_mult(P, w, s)),
         st = measure(function() merge_step(P, w, s))),
    error = function(e) conditionMessage(e)
  )
  if (is.character(ours)) {
    return(list(error = ours))
  }
  row <- list(ours = ours, plain = NA, same = "—")
  if (plain_level == "none") return(row)
  plain_h <- tryCatch(measure_plain(function() plain_hierarchy(P, w, s)),
                      error = function(e) conditionMessage(e))
  if (is.character(plain_h)) {
    row$same <- paste("NO: the yardstick failed:", plain_h)
    return(row)
  }
  checks <- c(
    hierarchy = same(plain_h$value, ours$h$value),
    step = same(plain_criterion_matrix(P, w, s), ours$st$value)
  )
  if (plain_level == "all") {
    checks["mult"] <- same(plain_hierarchy_mult(P, w, s), ours$m$value)
  }
  row$plain <- plain_h$time
  row$same <- if (all(checks)) {
    if (plain_level == "all") "yes" else "yes (hierarchy, step)"
  } else {
    paste("NO:", paste(names(checks)[!checks], collapse = ", "))
  }
  row
}

pair_table <- function(n, P) {
  rows <- list()
  times <- c()
  for (s in SCORES) for (w in WEIGHTS) {
    pair <- paste0(w, "/", s)
    plain_level <- if (n <= 10000) {
      "all"
    } else if (pair %in% PLAIN_PAIRS_LARGE) "hierarchy" else "none"
    progress("N = %d, %s: timing%s", n, pair,
             if (plain_level == "none") "" else " and the yardstick")
    r <- bench_pair(P, w, s, plain_level)
    if (!is.null(r$error)) {
      rows[[pair]] <- c(fmt_n(n), w, s, rep("—", 9), paste("error:", r$error))
      next
    }
    o <- r$ours
    times[pair] <- o$h$time
    rows[[pair]] <- c(
      fmt_n(n), w, s, fmt_ms(o$h$time), fmt_ms(o$m$time),
      fmt_ms(o$st$time), fmt_s(r$plain), fmt_x(r$plain / o$h$time),
      fmt_x(o$h$time / o$st$time), fmt_mem(o$h$mem), fmt_mem(o$m$mem),
      fmt_mem(o$st$mem), r$same
    )
  }
  df <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(df) <- c(
    "N", "weight", "score", "hierarchy (ms)", "mult (ms)", "step (ms)",
    "plain hierarchy (s)", "plain / ours", "hierarchy / step",
    "mem hierarchy", "mem mult", "mem step", "same bits"
  )
  attr(df, "hierarchy_time") <- times
  df
}

# ---- threads -----------------------------------------------------------------

# Replays the engine's joins and compares partitions and values with the
# hierarchy builder's result (the last join, two clusters to one, is fixed).
engine_agrees <- function(e, h) {
  k <- length(e$a) + 1
  part <- as.list(as.numeric(seq_len(k)))
  for (s in seq_len(k - 2)) {
    part <- r_join(part, e$a[s], e$b[s])
    if (!same(part, h[[1]][[k - s]])) return(FALSE)
  }
  same(e$value, rev(h[[2]][-k]))
}

thread_table <- function(P) {
  rows <- list()
  for (pair in THREAD_PAIRS) {
    ws <- strsplit(pair, "/")[[1]]
    progress("threads: N = %d, %s", nrow(P), pair)
    runs <- lapply(THREADS, function(t) {
      measure(function() engine_sum(P, ws[1], ws[2], t))
    })
    times <- vapply(runs, `[[`, 0, "time")
    alike <- all(vapply(runs, function(r) same(r$value, runs[[1]]$value), NA))
    agrees <- engine_agrees(runs[[1]]$value, hierarchy(P, ws[1], ws[2]))
    rows[[pair]] <- c(
      fmt_n(nrow(P)), ws, fmt_ms(times),
      fmt_x(times[1] / times[2]), fmt_x(times[1] / times[3]),
      if (alike) "yes" else "NO", if (agrees) "yes" else "NO"
    )
  }
  df <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(df) <- c(
    "N", "weight", "score", paste0(THREADS, " thr (ms)"),
    "speed-up 1->2", "speed-up 1->4", "identical across threads",
    "agrees with hierarchy"
  )
  df
}

# ---- mclust ------------------------------------------------------------------

# clustCombi reads only G, z and data of its Mclust object, so the posterior
# is handed over as z; entropy merging is the "cnst"/"entr" sum hierarchy.
mclust_row <- function(P, ours_time) {
  obj <- structure(
    list(data = matrix(0, nrow(P), 1), G = ncol(P), z = P),
    class = "Mclust"
  )
  # its MAP step warns about clusters that get no observation
  t <- system.time(cc <- suppressWarnings(mclust::clustCombi(obj)))
  t <- t[["elapsed"]]
  h <- hierarchy(P, "cnst", "entr")
  canon <- function(part) {
    sort(vapply(part, function(v) paste(sort(v), collapse = ","), ""))
  }
  M <- diag(ncol(P))
  agree <- TRUE
  for (k in (ncol(P) - 1):1) {
    M <- cc$combiM[[k]] %*% M # level k in terms of the input components
    theirs <- lapply(seq_len(k), function(j) which(M[j, ] == 1))
    agree <- agree && identical(canon(theirs), canon(h[[1]][[k]]))
  }
  data.frame(
    N = fmt_n(nrow(P)), K = ncol(P),
    `clustCombi (s)` = fmt_s(t), `ours cnst/entr (ms)` = fmt_ms(ours_time),
    `clustCombi / ours` = fmt_x(t / ours_time),
    `same partitions at every level` = if (agree) "yes" else "NO",
    check.names = FALSE
  )
}

# ---- run ---------------------------------------------------------------------

cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
emit("# kelvra benchmarks")
emit("")
emit(sprintf("%s; %s; %d cores; kelvra %s; K = %d.", R.version.string,
             trimws(sub("^model name\\s*:", "", cpu)), parallel::detectCores(),
             packageVersion("kelvra"), K))
emit(paste(
  "Posteriors: Dirichlet(1) rows, component 7 exactly 0 in ~30% of rows,",
  "a tied row maximum in ~2% of rows; seed = N."
))
emit(paste(
  "Times are medians of bench::mark; memory is what R allocates during one",
  "call (bench::mark mem_alloc: R's heap only, not the engine's own C++",
  "workspace). \"hierarchy\" is",
  "kelvra_get_hierarchical_partition_cpp, \"mult\"",
  "kelvra_get_hierarchical_partition_mult_fast, \"step\"",
  "kelvra_merge_step_cpp;",
  "\"plain\" is the yardstick's sum hierarchy (one run)."
))

# bench's own first-use allocations would otherwise land on the first row
invisible(bench::mark(sum(1:10), iterations = 2, check = FALSE))

posteriors <- list()
for (n in SIZES) {
  posteriors[[as.character(n)]] <- P <- make_posterior(n, K, seed = n)
  tab <- pair_table(n, P)
  if (n == 10000) ours_entr <- unname(attr(tab, "hierarchy_time")["cnst/entr"])
  emit("")
  emit(sprintf("## N = %s, K = %d", fmt_n(n), K))
  emit("")
  if (n > 10000) {
    emit(sprintf(paste(
      "The yardstick runs on %s only here; \"same bits\" compares its",
      "hierarchy and criterion matrix with the package's."
    ), paste(PLAIN_PAIRS_LARGE, collapse = ", ")))
  } else {
    emit(paste(
      "\"same bits\" compares the yardstick's hierarchy, product hierarchy and",
      "criterion matrix with the package's (identical, num.eq = FALSE)."
    ))
  }
  emit("")
  emit(md_table(tab))
}

threads <- thread_table(posteriors[[as.character(max(SIZES))]])
emit("")
emit(sprintf("## Threads (kelvra_run_engine, mode \"sum\"), N = %s",
             fmt_n(max(SIZES))))
emit("")
emit(md_table(threads))

# ---- threads at a large size, interrupt latency (bench/threads.R) ---------------

source("bench/threads.R")
emit("")
thread_lines <- thread_report(log = function(...) progress(...))
for (line in thread_lines) emit(line)
write_thread_results(thread_lines)

if (requireNamespace("mclust", quietly = TRUE)) {
  progress("mclust::clustCombi at N = 10000")
  P <- posteriors[["10000"]]
  mc <- mclust_row(P, ours_entr)
  emit("")
  emit("## mclust::clustCombi (entropy merging) on the same posterior")
  emit("")
  emit(md_table(mc))
} else {
  emit("")
  emit("mclust is not installed: no comparison with clustCombi.")
}

writeLines(report, OUT)
progress("done; tables written to %s", OUT)
