# Runs the test suite against the installed package and closes with the
# plain summary line "N passed, M failed"; exits non-zero on any failure.
#   Rscript tools/run-tests.R [dir] [file]   (file: one test file's name)
Sys.setenv(NOT_CRAN = "true")
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1]] else "tests/testthat"
only <- if (length(args) > 1) paste0("^", sub("^test-(.*)\\.R$", "\\1", args[[2]]), "$")
res <- as.data.frame(testthat::test_dir(
  dir, filter = only, package = "kelvra", load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
failed <- sum(res$failed) + sum(res$error)
skipped <- sum(res$skipped)
# a warning is counted among the expectations, but nothing passed with it
warned <- sum(res$warning)
passed <- sum(res$nb) - sum(res$failed) - skipped - warned
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
