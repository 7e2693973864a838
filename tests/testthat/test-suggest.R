# A hierarchy with the given merge criteria, for the rule alone.
with_criteria <- function(criterion) {
  structure(list(n_components = length(criterion) + 1L,
                 merges = data.frame(criterion = criterion)),
            class = "kelvra_hierarchy")
}

test_that("suggest_k() finds the elbow of the running total of the criteria", {
  cases <- list(
    list(criterion = c(5, 5, 5, 1, 1, 1), k = 4L),        # three costly merges, then cheap ones
    list(criterion = c(3, 3, 0.5, 0.5, 0.5, 0.5), k = 5L),
    list(criterion = c(9, 1, 1, 1, 1, 1, 1, 1), k = 8L),
    list(criterion = c(1, 1, 1, 1, 1, 1, 1, 6), k = 2L),
    list(criterion = c(0.2, 0.1), k = 2L),                # K = 3: 2 is the only break
    list(criterion = rep(0.3, 5), k = 2L),                # a straight line: the smallest break
    list(criterion = numeric(5), k = 2L),
    list(criterion = 0.4, k = 2L),                        # K = 2 and K = 1: no fit
    list(criterion = numeric(0), k = 1L)
  )
  for (cs in cases) {
    expect_identical(suggest_k(with_criteria(cs$criterion)), cs$k,
                     info = paste(cs$criterion, collapse = " "))
  }
})

test_that("the suggestion does not depend on the scale or offset of the criterion", {
  h <- merge_hierarchy(faithful_posterior)
  k <- suggest_k(h)
  expect_true(k %in% 2:6)
  for (f in list(function(v) v * 1e-9, function(v) v * 1e6 + 3, function(v) v - 10)) {
    expect_identical(suggest_k(with_criteria(f(h$merges$criterion))), k)
  }
})

test_that("a criterion that is not finite gives NA with a warning", {
  for (bad in list(c(1, Inf, 0.5), c(1, 0.5, NA), c(-Inf, 1, 1))) {
    expect_warning(k <- suggest_k(with_criteria(bad)), "not finite")
    expect_identical(k, NA_integer_)
  }
  expect_warning(suggest_k(merge_hierarchy(no_last_pair, "dich", "coda")), "not finite")
})
