# Sets environment variables and options for one expression, then puts
# back what was there (NA: unset).
with_settings <- function(env = list(), opts = list(), expr) {
  old_env <- Sys.getenv(names(env), unset = NA, names = TRUE)
  old_opts <- options(opts)
  on.exit({
    options(old_opts)
    for (name in names(old_env)) {
      if (is.na(old_env[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(old_env[name]))
    }
  })
  for (name in names(env)) {
    if (is.na(env[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, env[name])
  }
  expr
}

no_env <- list(KELVRA_NUM_THREADS = NA, OMP_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA,
               `_R_CHECK_LIMIT_CORES_` = NA)
half <- max(1L, parallel::detectCores() %/% 2L)

test_that("the thread count follows the option, the variable and the caps", {
  cases <- list(
    list(env = list(), opts = list(kelvra.threads = NULL), n = half, why = "half of the"),
    list(env = list(KELVRA_NUM_THREADS = "5"), opts = list(kelvra.threads = NULL), n = 5L,
         why = "set by KELVRA_NUM_THREADS"),
    # the option wins over the variable
    list(env = list(KELVRA_NUM_THREADS = "5"), opts = list(kelvra.threads = 3), n = 3L,
         why = "set by options\\(kelvra.threads\\)"),
    list(env = list(OMP_THREAD_LIMIT = "2"), opts = list(kelvra.threads = 6L), n = 2L,
         why = "OMP_THREAD_LIMIT caps it at 2"),
    list(env = list(OMP_THREAD_LIMIT = "nonsense"), opts = list(kelvra.threads = 6L), n = 6L,
         why = "options"),
    list(env = list(`_R_CHECK_LIMIT_CORES_` = "TRUE"), opts = list(kelvra.threads = 6L), n = 2L,
         why = "R CMD check \\(_R_CHECK_LIMIT_CORES_\\) caps it at 2"),
    list(env = list(`_R_CHECK_LIMIT_CORES_` = "warn", KELVRA_NUM_THREADS = "9"),
         opts = list(kelvra.threads = NULL), n = 2L, why = "caps it at 2"),
    list(env = list(`_R_CHECK_LIMIT_CORES_` = "false"), opts = list(kelvra.threads = 6L),
         n = 6L, why = "options")
  )
  for (cs in cases) {
    env <- modifyList(no_env, cs$env)
    info <- paste(names(cs$env), unlist(cs$env), collapse = ", ")
    with_settings(env, cs$opts, {
      expect_identical(kelvra_threads(), cs$n, info = info)
      expect_message(n <- kelvra_threads(verbose = TRUE), cs$why, info = info)
      expect_identical(n, cs$n, info = info)
    })
  }
})

test_that("OMP_NUM_THREADS caps the default, kelvra's own setting wins over it", {
  cases <- list(
    list(env = list(OMP_NUM_THREADS = "1"), opts = list(), n = 1L,
         why = "half of the .*; OMP_NUM_THREADS caps it at 1\\.\n$"),
    # OpenMP reads a list: its first number is the count of the outer level
    list(env = list(OMP_NUM_THREADS = "2,1"), opts = list(), n = min(half, 2L),
         why = "OMP_NUM_THREADS caps it at 2\\.\n$"),
    # as the OpenMP runtime does, a value that is not a positive count is ignored
    list(env = list(OMP_NUM_THREADS = "0"), opts = list(), n = half, why = "processors?\\.\n$"),
    list(env = list(OMP_NUM_THREADS = "two"), opts = list(), n = half, why = "processors?\\.\n$"),
    list(env = list(OMP_NUM_THREADS = "1", KELVRA_NUM_THREADS = "5"), opts = list(), n = 5L,
         why = "set by KELVRA_NUM_THREADS, which wins over OMP_NUM_THREADS\\.\n$"),
    list(env = list(OMP_NUM_THREADS = "1", KELVRA_NUM_THREADS = "5"),
         opts = list(kelvra.threads = 3L), n = 3L,
         why = "set by options\\(kelvra.threads\\), which wins over OMP_NUM_THREADS\\.\n$"),
    list(env = list(OMP_THREAD_LIMIT = "1"), opts = list(), n = 1L,
         why = "processors?; OMP_THREAD_LIMIT caps it at 1\\.\n$"),
    # the runtime enforces the limit on an explicit setting too, and the message says so
    list(env = list(OMP_THREAD_LIMIT = "2", OMP_NUM_THREADS = "1"), opts = list(kelvra.threads = 6L),
         n = 2L, why = "OMP_THREAD_LIMIT caps it at 2 \\(the OpenMP runtime enforces it whatever is asked\\)")
  )
  for (cs in cases) {
    env <- modifyList(no_env, cs$env)
    info <- paste(names(cs$env), unlist(cs$env), collapse = ", ")
    with_settings(env, modifyList(list(kelvra.threads = NULL), cs$opts), {
      expect_message(n <- kelvra_threads(verbose = TRUE), cs$why, info = info)
      expect_identical(n, cs$n, info = info)
    })
  }
})

test_that("a process started with OpenMP's variables set takes them from its start", {
  skip_if_not_installed("callr")
  # as joblib starts its workers: the variables are there before OpenMP is
  counts <- function(env) {
    callr::r(function() {
      library(kelvra)
      P <- matrix(c(0.5, 0.2, 0.3, 0.5, 0.8, 0.7), 3)
      list(n = kelvra_threads(), merges = merge_hierarchy(P)$merges)
    }, env = c(callr::rcmd_safe_env(), unlist(modifyList(
      # R CMD check's own cap (2) would hide the counts asked for
      list(KELVRA_NUM_THREADS = "", `_R_CHECK_LIMIT_CORES_` = ""), env))))
  }
  one <- counts(list(OMP_NUM_THREADS = "1"))
  expect_identical(one$n, 1L)
  expect_identical(counts(list(OMP_NUM_THREADS = "1", KELVRA_NUM_THREADS = "3"))$n, 3L)
  limited <- counts(list(OMP_THREAD_LIMIT = "2", KELVRA_NUM_THREADS = "6"))
  expect_identical(limited$n, 2L)
  expect_identical(limited$merges, one$merges)
})

test_that("a forked child runs on one thread, with the same results", {
  skip_on_os("windows")
  P <- random_posterior(2000, 12, seed = 5)
  in_parent <- merge_hierarchy(P, "prop", "coda", threads = 3)$merges
  with_settings(no_env, list(kelvra.threads = 4L), {
    job <- parallel::mcparallel({
      shown <- character()
      n <- withCallingHandlers(kelvra_threads(verbose = TRUE), message = function(m) {
        shown <<- conditionMessage(m)
        invokeRestart("muffleMessage")
      })
      list(n = n, shown = shown, merges = merge_hierarchy(P, "prop", "coda", threads = 3)$merges)
    })
    child <- parallel::mccollect(job)[[1]]
  })
  expect_identical(child$n, 1L)
  expect_match(child$shown, "running in a forked child caps it at 1.", fixed = TRUE)
  expect_identical(child$merges, in_parent)
  # mclapply's children too, and the parent keeps its count
  ns <- with_settings(no_env, list(kelvra.threads = 4L), {
    unlist(parallel::mclapply(1:2, function(i) kelvra_threads(), mc.cores = 2))
  })
  expect_identical(ns, c(1L, 1L))
  expect_identical(with_settings(no_env, list(kelvra.threads = 4L), kelvra_threads()), 4L)
})

test_that("a bad thread setting says what must hold", {
  with_settings(modifyList(no_env, list(KELVRA_NUM_THREADS = "two")), list(kelvra.threads = NULL), {
    expect_error(kelvra_threads(), "`KELVRA_NUM_THREADS` must be a whole number between 1 and 2147483647, not \"two\".",
                 fixed = TRUE)
    expect_error(merge_hierarchy(overlap_posterior), "`KELVRA_NUM_THREADS` must be", fixed = TRUE)
  })
  # the variable goes through the same check as the argument, bound included
  for (text in c("0", "1e10", "2.5")) {
    with_settings(modifyList(no_env, list(KELVRA_NUM_THREADS = text)), list(kelvra.threads = NULL), {
      expect_error(kelvra_threads(), sprintf(
        "`KELVRA_NUM_THREADS` must be a whole number between 1 and 2147483647, not \"%s\".", text
      ), fixed = TRUE)
    })
  }
  with_settings(no_env, list(kelvra.threads = 2.5), {
    expect_error(kelvra_threads(), "`threads` must be a whole number between 1 and 2147483647, not 2.5.",
                 fixed = TRUE)
  })
  expect_error(kelvra_threads(verbose = NA), "`verbose` must be TRUE or FALSE, not NA.", fixed = TRUE)
  expect_error(merge_hierarchy(overlap_posterior, progress = "yes"),
               "`progress` must be TRUE or FALSE, not \"yes\".", fixed = TRUE)
})

test_that("merge_hierarchy() and criterion_matrix() take their default count from the settings", {
  # a bad setting reaches them only if their default asks for it
  with_settings(no_env, list(kelvra.threads = 0), {
    msg <- "`threads` must be a whole number between 1 and 2147483647, not 0."
    expect_error(merge_hierarchy(overlap_posterior), msg, fixed = TRUE)
    expect_error(criterion_matrix(overlap_posterior), msg, fixed = TRUE)
  })
  with_settings(modifyList(no_env, list(KELVRA_NUM_THREADS = "none")), list(kelvra.threads = NULL), {
    expect_error(criterion_matrix(overlap_posterior), "`KELVRA_NUM_THREADS` must be", fixed = TRUE)
  })
})

# Large enough for several blocks of rows per pass (blocks follow the cache,
# not the test), with zeros, ties, NaN, Inf and subnormals.
many_blocks <- local({
  P <- random_posterior(10000, 64, seed = 21)
  # zeros in one column only, so that log scores still compare
  P[sample(10000, 3000), 7] <- 0
  P <- P / rowSums(P)
  P[c(5, 900, 7000), ] <- P[c(4, 4, 4), ]
  P[11:20, 3] <- P[11:20, 2] # tied maxima where they dominate
  P[sample(length(P), 40)] <- 1e-310
  P[123, 5] <- NaN
  P[9876, 60] <- Inf
  P
})

engine_outcome <- function(P, w, s, mode, threads) {
  tryCatch(.Call("kelvra_engine", P, w, s, mode, threads, PACKAGE = "kelvra"),
           error = conditionMessage)
}

test_that("every thread count gives the bits of one thread, over many blocks of rows", {
  skip_on_cran()
  # tests stay at four threads or fewer on shared machines; valgrind, which
  # runs them on one core, needs only one count to see every parallel path
  counts <- if (under_valgrind()) 3L else c(2L, 3L, 4L)
  P <- many_blocks
  for (m in pairs_to_run()) {
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    for (mode in c("matrix", "sum", "product")) {
      one <- engine_outcome(P, w, s, mode, 1L)
      for (t in counts) {
        expect_identical(engine_outcome(P, w, s, mode, t), one,
                         info = paste(w, s, mode, t))
      }
    }
  }
})

test_that("sums carried across blocks of rows are the plain row-order sums", {
  skip_on_cran()
  P <- many_blocks
  set.seed(3)
  cells <- cbind(sample(0:63, 12), sample(0:63, 12))
  for (m in pairs_to_run()) {
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    plain <- apply(cells, 1, function(ab) {
      .Call("kelvra_confusion", P, ab[1], ab[2], w, s, PACKAGE = "kelvra")
    })
    # one thread copies and sums the blocks in shorter stripes than three
    for (t in c(1L, 3L)) {
      M <- .Call("kelvra_engine", P, w, s, "matrix", t, PACKAGE = "kelvra")
      expect_identical(M[cells + 1], plain, info = paste(w, s, t))
    }
  }
})

test_that("a progress bar shows what is being done, and not when turned off", {
  skip_on_cran()
  skip_if_not_installed("callr")
  res <- callr::r(function() {
    library(kelvra)
    options(cli.progress_show_after = 0)
    set.seed(1)
    P <- matrix(stats::rgamma(1e5 * 40, 1), 1e5, 40)
    P <- P / rowSums(P)
    shown <- character()
    keep <- function(m) {
      shown <<- c(shown, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
    withCallingHandlers(merge_hierarchy(P, "prop", "coda", threads = 1), message = keep)
    on <- shown
    shown <- character()
    withCallingHandlers(merge_hierarchy(P, "prop", "coda", threads = 1, progress = FALSE),
                        message = keep)
    off <- shown
    shown <- character()
    # seconds long: cli first shows a bar from R at a tick of its own timer,
    # which has come as late as 0.7 s into a run
    ratio <- function(p, a, b) {
      Sys.sleep(0.04)
      p[, b] / (p[, a] + p[, b])
    }
    withCallingHandlers(merge_hierarchy(P[1:1000, 1:6], "prop", ratio), message = keep)
    list(on = on, off = off, custom = shown)
  })
  expect_match(res$on, "First level, 780 pairs|Merge [0-9]+ of 39", all = FALSE)
  expect_match(res$custom, "Merge [1-5] of 5 \\(R criteria\\)", all = FALSE)
  expect_true(all(nchar(trimws(c(res$on, res$custom))) <= 80))
  expect_identical(res$off, character())
})

test_that("a long call answers an interrupt at once, at every stage, and the next call is right", {
  skip_on_cran()
  skip_if_not_installed("callr")
  expected_small <- merge_hierarchy(small_posterior)$merges
  # the signal comes once the progress bar shows the stage: prop/coda spends
  # seconds in its first table; dich/entr, whose every level reads whole
  # rows, is in its levels within a tenth of a second
  cases <- list(
    list(call = "merge_hierarchy", w = "prop", s = "coda", threads = 1L, stage = "First level"),
    list(call = "merge_hierarchy", w = "prop", s = "coda", threads = 4L, stage = "First level"),
    list(call = "merge_hierarchy", w = "dich", s = "entr", threads = 1L, stage = "Merge [0-9]+ of"),
    list(call = "merge_hierarchy", w = "dich", s = "entr", threads = 4L, stage = "Merge [0-9]+ of"),
    list(call = "criterion_matrix", w = "prop", s = "coda", threads = 4L, stage = "Table")
  )
  for (cs in cases) {
    info <- paste(cs$call, cs$w, cs$s, cs$threads)
    res <- interrupt_call(cs$call, 2e5, 50, cs$w, cs$s, cs$threads, stage = cs$stage)
    expect_true(res$alive_at_interrupt, info = info)
    expect_identical(res$got, "interrupted", info = info)
    # loosely: the bench measures the real figure
    expect_lt(res$latency, 2, label = info)
    expect_identical(res$live, 0L, info = info)
    expect_identical(res$small, expected_small, info = info)
  }
})

test_that("the design builder answers an interrupt inside its first table", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # a first table of 44850 pairs, seconds before the first merge: the child
  # times a tenth of the rows and asks for the signal a tenth of the way in
  res <- interrupt_child(function(a, started, handled) {
    set.seed(1)
    P <- matrix(runif(20000 * 300), 20000)
    P <- P / rowSums(P)
    design <- function(P) {
      .Call("kelvra_get_hierarchical_partition_cpp", P, "cnst", "entr", PACKAGE = "kelvra")
    }
    warm <- system.time(design(P[1:2000, ]))[["elapsed"]]
    started(warm)
    got <- tryCatch({
      design(P)
      "finished"
    }, interrupt = function(e) {
      handled()
      "interrupted"
    })
    list(got = got, live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  })
  expect_true(res$alive_at_interrupt)
  expect_identical(res$got, "interrupted")
  expect_lt(res$latency, 2)
  expect_identical(res$live, 0L)
})

# 2^19 rows: each per-row array of the engine (a joined column, logs, row
# maxima and owners) takes 4 MB or more and is asked for on 2 MB pages.
# Small enough for the sanitizer and valgrind runs, which run it too.
test_that("buffers on 2 MB pages give the plain criteria and the one-thread merges", {
  skip_on_cran()
  P <- random_posterior(2^19, 4, seed = 41)
  P[1:50, 2] <- P[1:50, 1]
  plain <- function(P, a, b, w, s) {
    .Call("kelvra_confusion", P, a, b, w, s, PACKAGE = "kelvra")
  }
  for (ws in list(c("cnst", "entr"), c("dich", "coda.norm"), c("prop", "demp"))) {
    w <- ws[1]
    s <- ws[2]
    cells <- outer(0:3, 0:3, Vectorize(function(a, b) plain(P, a, b, w, s)))
    for (t in c(1L, 3L)) {
      expect_identical(engine_outcome(P, w, s, "matrix", t), cells, info = paste(w, s, t))
    }
    steps <- engine_outcome(P, w, s, "sum", 3L)
    expect_identical(steps, engine_outcome(P, w, s, "sum", 1L), info = paste(w, s))
    # each merge's value from the plain criterion on the posterior merged in R
    Q <- P
    for (j in seq_along(steps$a)) {
      expect_identical(steps$value[j], plain(Q, steps$a[j], steps$b[j], w, s),
                       info = paste(w, s, j))
      Q <- ref_merge(Q, steps$a[j], steps$b[j])
    }
  }
})
