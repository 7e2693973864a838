# A short run of the fuzzer (tools/fuzz.R); `make sanitize` runs a long one
# under the sanitizers. tools/ is not part of the built package, so R CMD
# check skips this file.

fuzz_file <- test_path("..", "..", "tools", "fuzz.R")

load_fuzzer <- function() {
  env <- new.env()
  sys.source(fuzz_file, envir = env, toplevel.env = env)
  env
}

test_that("random arguments end in a value or an R error and change nothing", {
  skip_if_not(file.exists(fuzz_file), "the fuzzer is not in the built package")
  fuzz <- load_fuzzer()
  dir <- tempfile("fuzz")
  dir.create(dir)
  out <- fuzz$fuzz_entry_points(calls = 3000, seed = 20251, save_dir = dir)
  expect_identical(attr(out, "failures"), list())
  expect_setequal(out$entry, names(fuzz$fuzz_signatures))
  expect_identical(out$calls, rep(200L, 15))
  # valid arguments often enough that every entry point computes
  expect_true(all(out$values >= 20), info = paste(out$entry, out$values, collapse = ", "))
  # the last call can be run again from its file
  expect_true(is.list(fuzz$fuzz_replay(file.path(dir, "fuzz-last-call.rds"))))
})

test_that("the fuzzer reports a changed argument and saves the call", {
  skip_if_not(file.exists(fuzz_file), "the fuzzer is not in the built package")
  fuzz <- load_fuzzer()
  # a stand-in for an entry point that writes into an environment argument
  fuzz$fuzz_call <- function(entry, args, warn2 = FALSE) {
    for (a in args) if (is.environment(a)) assign("x", 2, envir = a)
    list(ok = TRUE, value = NULL)
  }
  dir <- tempfile("fuzz")
  dir.create(dir)
  out <- fuzz$fuzz_entry_points(calls = 1500, seed = 3, valid = 0, save_dir = dir)
  failures <- attr(out, "failures")
  expect_gt(length(failures), 0)
  expect_match(failures[[1]]$problem, "^argument [0-9, ]+ changed$")
  case <- readRDS(failures[[1]]$file)
  expect_identical(case$call, failures[[1]]$call)
  expect_true(any(vapply(case$args, is.environment, logical(1))))
})
