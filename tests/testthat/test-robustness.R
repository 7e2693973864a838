# What no argument may do: leave engine workspaces or R objects behind,
# read outside a matrix, or take the process down.

live_workspaces <- function() .Call("kelvra_live_workspaces", PACKAGE = "kelvra")

# Under a sanitizer or valgrind, a failed operator new ends the process
# instead of throwing std::bad_alloc.
under_memory_checker <- function() grepl("libasan|vgpreload", Sys.getenv("LD_PRELOAD"))

# Memory and swap of this machine in bytes (NA where unknown).
machine_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo"), error = function(e) character())
  kb <- function(field) {
    line <- grep(paste0("^", field, ":"), info, value = TRUE)
    if (length(line)) as.numeric(gsub("[^0-9]", "", line)) * 1024 else NA
  }
  kb("MemTotal") + kb("SwapTotal")
}

test_that("every workspace is freed when a call fails part way", {
  start <- live_workspaces()
  nan3 <- matrix(NaN, 3, 3)
  cases <- list(
    # no comparable pair: thrown from inside the merge loop
    list(entry = "get_hierarchical_partition_cpp", args = list(nan3, "prop", "coda")),
    list(entry = "get_hierarchical_partition_mult_fast", args = list(nan3, "prop", "coda")),
    list(entry = "engine", args = list(nan3, "prop", "coda", "sum", 3L)),
    list(entry = "engine", args = list(matrix(numeric(0), 0, 5), "dich", "entr", "product", 2L)),
    # bad names and arguments, before any workspace is made
    list(entry = "merge_step_cpp", args = list(nan3, "prop", "nope")),
    list(entry = "engine", args = list(nan3, "prop", "coda", "neither", 1L)),
    list(entry = "engine", args = list(nan3, "prop", "coda", "sum", NA))
  )
  for (cs in cases) {
    expect_error(do.call(call_entry, c(cs$entry, cs$args)), info = cs$entry)
    expect_identical(live_workspaces(), start, info = cs$entry)
  }
})

test_that("a table too large to allocate is an R error and frees everything", {
  skip_on_cran()
  start <- live_workspaces()
  wide <- matrix(1e-5, 1, 1e5)
  # past 2^32 - 1 cells the fixed interface refuses before any allocation,
  # in the words it always had
  expect_error(call_entry("merge_step_cpp", wide, "cnst", "entr"),
               "Mat::init(): requested size is too large", fixed = TRUE)
  expect_identical(live_workspaces(), start)
  skip_if(under_memory_checker(), "a failed operator new aborts under a memory checker")
  skip_if(!isTRUE(machine_memory() < 8e10), "80 GB might be allocated here")
  # the engine's own table of 10^10 doubles
  for (mode in c("sum", "product")) {
    expect_error(.Call("kelvra_engine", wide, "cnst", "entr", mode, 1L, PACKAGE = "kelvra"),
                 paste("not enough memory to compare 100000 components: their",
                       "100000 x 100000 table of criteria alone takes 74.5 GiB"), fixed = TRUE)
    expect_identical(live_workspaces(), start)
  }
})

test_that("a column that cannot be allocated is named, not the table", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_if(under_memory_checker(), "a failed operator new aborts under a memory checker")
  skip_if(!nzchar(Sys.which("prlimit")), "prlimit lowers the address space of this process")
  # 2^24 rows: each per-row array takes 128 MB, twice what the process may
  # still map once its address space is capped
  res <- callr::r(function() {
    library(kelvra)
    P <- matrix(1 / 3, 2^24, 3)
    status <- readLines("/proc/self/status")
    mapped <- as.numeric(gsub("[^0-9]", "", grep("^VmSize", status, value = TRUE))) * 1024
    system(sprintf("prlimit --pid %d --as=%.0f", Sys.getpid(), mapped + 64 * 2^20))
    engine <- function(w, s, mode) {
      tryCatch(.Call("kelvra_engine", P, w, s, mode, 1L, PACKAGE = "kelvra"),
               error = conditionMessage)
    }
    list(logs = engine("cnst", "entr", "sum"), rows = engine("dich", "demp", "product"),
         live = .Call("kelvra_live_workspaces", PACKAGE = "kelvra"))
  })
  column <- paste("not enough memory to compare 3 components: a column of 16777216 rows",
                  "(0.1 GiB) could not be allocated")
  expect_identical(res$logs, column)
  expect_identical(res$rows, column)
  expect_identical(res$live, 0L)
})

test_that("an allocation R refuses is an R error that unwinds the C++ state", {
  skip_on_cran()
  skip_if(!isTRUE(machine_memory() < 8e10), "80 GB might be allocated here")
  # 10^5 x (10^5 - 1) doubles, asked of R with the merge's vectors alive;
  # valgrind sees a leak if they are skipped
  expect_error(.Call("kelvra_mergingMatrix", 100000L, 0L, 1L, PACKAGE = "kelvra"),
               "cannot allocate vector of size 74.5 Gb", fixed = TRUE)
})

# An R error raised inside an entry point (a coercion warning under
# options(warn = 2), an allocation R refuses) must still unwind the call:
# otherwise the argument stays protected for the rest of the session.
released_after_error <- function(call) {
  finalized <- FALSE
  local({
    probe <- new.env()
    reg.finalizer(probe, function(e) finalized <<- TRUE)
    P <- structure(matrix(0.5, 4, 3), probe = probe)
    error <- tryCatch(call(P), error = conditionMessage)
  })
  gc()
  gc()
  finalized
}

test_that("an R error inside an entry point releases its arguments", {
  withr_warn <- function(expr) {
    old <- options(warn = 2)
    on.exit(options(old))
    expr
  }
  calls <- list(
    imaginary_index = function(P) withr_warn(call_entry("mergeComponents", P, 1i, 0L)),
    index_out_of_int = function(P) withr_warn(call_entry("mergeComponents_mult", P, 0L, 2^31)),
    imaginary_row_index = function(P) withr_warn(call_entry("omega_prop", P, 1i, 1L)),
    thread_count = function(P) {
      withr_warn(.Call("kelvra_engine", P, "cnst", "entr", "sum", 1e10, PACKAGE = "kelvra"))
    },
    plain_error = function(P) call_entry("mergeComponents", P, 0L, 9L)
  )
  for (name in names(calls)) expect_true(released_after_error(calls[[name]]), info = name)
})

test_that("indices are coerced as R coerces them, and NA never indexes", {
  P <- matrix(c(0.1, 0.2, 0.3, 0.4, 0.5, 0.6), 2, 3)
  same_as <- list(
    list(a = TRUE, b = FALSE, as = c(1L, 0L)),
    list(a = 1.9, b = -0.5, as = c(1L, 0L)),
    list(a = 2 + 0i, b = as.raw(1), as = c(2L, 1L)),
    list(a = c(x = 2L), b = 0, as = c(2L, 0L))
  )
  for (cs in same_as) {
    expect_identical(call_entry("mergeComponents", P, cs$a, cs$b),
                     call_entry("mergeComponents", P, cs$as[1], cs$as[2]))
    expect_identical(call_entry("lambda_prop", P[1, ], cs$a, cs$b),
                     call_entry("lambda_prop", P[1, ], cs$as[1], cs$as[2]))
  }
  for (bad in list(NA, NA_real_, NaN, 2^31, -2^31, Inf, 1e300)) {
    expect_error(suppressWarnings(call_entry("mergeComponents", P, bad, 0L)), "not NA",
                 info = deparse(bad))
    expect_error(suppressWarnings(call_entry("omega_dich", P[1, ], 0L, bad)), "b = NA",
                 info = deparse(bad))
  }
})

# A "dim" that disagrees with the length, as unserialize() can give back.
forged_matrix <- function(dim) {
  s <- rawToChar(serialize(matrix(0.25, 2, 3), NULL, ascii = TRUE))
  unserialize(charToRaw(sub("\n13\n2\n2\n3\n", paste0("\n13\n2\n", dim[1], "\n", dim[2], "\n"),
                            s, fixed = TRUE)))
}

test_that("inputs that used to end the process end in an R error or a value", {
  skip_if_not_installed("callr")
  # in a child process, so that a regression fails this test, not the run
  res <- callr::r(function(forged) {
    library(kelvra)
    outcome <- function(expr) {
      tryCatch(expr, error = function(e) paste("error:", conditionMessage(e)))
    }
    P <- matrix(c(0.2, 0.8, 0.6, 0.4, 0.5, 0.5), 2, 3)
    entries <- c("kelvra_merge_step_cpp", "kelvra_get_hierarchical_partition_cpp")
    list(
      forged = lapply(forged, function(m) {
        lapply(entries, function(e) outcome(.Call(e, m, "cnst", "entr", PACKAGE = "kelvra")))
      }),
      threads = outcome(.Call("kelvra_engine", P, "cnst", "entr", "matrix",
                              .Machine$integer.max, PACKAGE = "kelvra")),
      one_thread = .Call("kelvra_engine", P, "cnst", "entr", "matrix", 1L, PACKAGE = "kelvra")
    )
  }, args = list(forged = list(forged_matrix(c(2000, 3000)), forged_matrix(c(-2, -3)))))
  expect_identical(unlist(res$forged), rep(c(
    "error: not a matrix: its \"dim\" attribute (2000 x 3000) does not fit its length 6",
    "error: not a matrix: its \"dim\" attribute (-2 x -3) does not fit its length 6"
  ), each = 2))
  expect_identical(res$threads, res$one_thread)
})

test_that("ALTREP arguments give the values of their plain copies and stay as they were", {
  compact <- 1:100
  # structure() on a shared vector of 64 or more makes an ALTREP wrapper,
  # here of a compact sequence
  wide <- structure(compact, dim = c(4L, 25L))
  values <- stats::runif(120)
  tall <- structure(values, dim = c(40L, 3L))
  keep <- lapply(list(compact = compact, wide = wide, tall = tall),
                 function(x) unserialize(serialize(x, NULL)))
  plain <- function(x) x + 0
  expect_identical(call_entry("lambda_entropy", compact, 3L, 97L),
                   call_entry("lambda_entropy", plain(compact), 3L, 97L))
  expect_identical(call_entry("mergeComponents_mult", wide, 24L, 0L),
                   call_entry("mergeComponents_mult", plain(wide), 24L, 0L))
  expect_identical(call_entry("merge_step_cpp", wide, "prop", "coda"),
                   call_entry("merge_step_cpp", plain(wide), "prop", "coda"))
  expect_identical(call_entry("engine", wide, "dich", "coda", "sum", 1L),
                   call_entry("engine", plain(wide), "dich", "coda", "sum", 1L))
  expect_identical(call_entry("get_hierarchical_partition_cpp", tall, "prop", "entr"),
                   call_entry("get_hierarchical_partition_cpp", plain(tall), "prop", "entr"))
  expect_identical(list(compact = compact, wide = wide, tall = tall), keep)
})

test_that("a hierarchy can be interrupted while its partitions are read off", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # 700 components over 20,000 rows: the merges take about ten seconds,
  # their 700 partitions are read off the record after them
  res <- interrupt_hierarchy(2e4, 700, "cnst", "prop", seed = 2, wait = 2)
  expect_true(res$alive_at_interrupt)
  # without a check there, R would see the interrupt only after the call
  expect_true(res$ended)
  expect_identical(res$big, "interrupted")
  expect_identical(res$live, 0L)
})
