test_that("shapes and conversions of the criterion matrix", {
  # no columns: the row-method criteria too ("dich" sums by rows)
  for (w in c("cnst", "dich", "prop")) {
    expect_identical(call_entry("merge_step_cpp", matrix(numeric(0), 5, 0), w, "demp"),
                     matrix(numeric(0), 0, 0), info = w)
  }
  expect_identical(call_entry("merge_step_cpp", matrix(numeric(0), 5, 0), "dich", "coda"),
                   matrix(numeric(0), 0, 0))
  expect_identical(call_entry("merge_step_cpp", matrix(numeric(0), 0, 2), "prop", "coda"),
                   matrix(NaN, 2, 2))
  P <- rbind(c(1L, 0L, 0L), c(0L, 1L, 0L), c(1L, 0L, 0L))
  expect_identical(call_entry("merge_step_cpp", P, "dich", "demp"),
                   call_entry("merge_step_cpp", P + 0, "dich", "demp"))
  expect_identical(call_entry("merge_step_cpp", P == 1L, "cnst", "prop"),
                   call_entry("merge_step_cpp", P + 0, "cnst", "prop"))
  expect_error(call_entry("merge_step_cpp", c(0.5, 0.5), "cnst", "entr"), "^not a matrix$")
  expect_error(call_entry("merge_step_cpp", diag(2), 1, "entr"), "^expecting a string$")
  expect_error(call_entry("merge_step_cpp", diag(2), "cnst", c("entr", "coda")),
               "^expecting a single value$")
})

test_that("the posterior matrix is never written", {
  P <- random_posterior(20, 4, zeros = 0.2)
  keep <- P + 0
  entries <- c("merge_step_cpp", "get_hierarchical_partition_cpp", "get_hierarchical_partition_mult_fast")
  for (m in seq_len(nrow(method_pairs))) for (entry in entries) {
    try(call_entry(entry, P, method_pairs$weight[m], method_pairs$score[m]), silent = TRUE)
  }
  expect_identical(P, keep)
})

test_that("unknown method names fail before anything is evaluated", {
  weights <- '"cnst", "prop", "dich"'
  scores <- '"entr", "demp", "demp.mod", "coda", "coda.norm", "prop"'
  cases <- list(
    list(w = "cnst", s = "entropy", msg = paste0('unknown score method "entropy"; expected one of ', scores)),
    list(w = "entr", s = "prop", msg = paste0('unknown weighting method "entr"; expected one of ', weights)),
    list(w = "Cnst", s = "entr", msg = paste0('unknown weighting method "Cnst"; expected one of ', weights)),
    list(w = "cnst", s = "demp.", msg = paste0('unknown score method "demp."; expected one of ', scores)),
    list(w = "cnst", s = " coda", msg = paste0('unknown score method " coda"; expected one of ', scores)),
    list(w = "dich", s = "", msg = paste0('unknown score method ""; expected one of ', scores)),
    list(w = NA_character_, s = "entr", msg = paste0("unknown weighting method NA; expected one of ", weights)),
    list(w = "const", s = "cnst", msg = paste0('unknown score method "cnst"; expected one of ', scores))
  )
  entries <- c("merge_step_cpp", "get_hierarchical_partition_cpp", "get_hierarchical_partition_mult_fast")
  for (cs in cases) for (entry in entries) {
    # N = 0 and K = 2 would evaluate nothing at all: the names still fail
    for (P in list(diag(3), matrix(numeric(0), 0, 2))) {
      expect_error(call_entry(entry, P, cs$w, cs$s), cs$msg, fixed = TRUE, info = entry)
    }
  }
})

test_that("the best pair: first of ties, never NaN, +Inf over any finite value", {
  # with "cnst" and "prop" the criterion C(a, b) is the mean of column b
  cases <- list(
    list(P = matrix(0.2, 2, 3), first = list(c(1, 2), 3), value = 0.2),
    list(P = cbind(0.2, NaN, 0.3), first = list(c(1, 3), 2), value = 0.3),
    list(P = cbind(0.9, 0.5, Inf), first = list(c(1, 3), 2), value = Inf),
    list(P = cbind(0.1, 0.9, 0.5), first = list(c(1, 2), 3), value = 0.9),
    list(P = cbind(0.9, 0.1, 0.5), first = list(c(1, 2), 3), value = 0.9)
  )
  for (cs in cases) {
    h <- call_entry("get_hierarchical_partition_cpp", cs$P, "cnst", "prop")
    expect_identical(h[[1]][[2]], cs$first)
    expect_identical(h[[2]][[2]], cs$value)
  }
  # only NaN left at two clusters: the no-pair value is stored
  h <- call_entry("get_hierarchical_partition_cpp", cbind(NaN, NaN), "cnst", "prop")
  expect_identical(h[[2]], c(-.Machine$double.xmax, 0))
})
