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

test_that("a criterion that is not finite leaves the merges before it to suggest from", {
  # K = 9: the rule on the finite merges alone, shifted to their levels
  head <- c(5, 5, 1, 1, 1, 1)
  cases <- list(
    list(criterion = c(head, 1, NA), k = 7L),            # non-finite last merge
    list(criterion = c(head, Inf, 1), k = 7L),
    list(criterion = c(NA, head, 1), k = NA_integer_),   # first merges: nothing left
    list(criterion = c(NaN, head, 1), k = NA_integer_),
    list(criterion = c(1, -Inf, head), k = NA_integer_),
    list(criterion = c(3, 3, NA, head[-1]), k = 8L)          # three levels: the one break
  )
  for (cs in cases) {
    info <- paste(cs$criterion, collapse = " ")
    expect_warning(k <- suggest_k(with_criteria(cs$criterion)), "not finite at step", info = info)
    expect_identical(k, cs$k, info = info)
    if (!is.na(cs$k)) {
      finite <- cs$criterion[seq_len(which(!is.finite(cs$criterion))[[1]] - 1L)]
      expect_identical(k - (9L - length(finite) - 1L), suggest_k(with_criteria(finite)), info = info)
    }
  }
  h <- suppressWarnings(merge_hierarchy(no_last_pair, "dich", "coda"))
  expect_warning(suggest_k(h), "not finite.*replace_zeros\\(\\)")
})

test_that("where k defaults to the suggestion, no suggestion asks for k", {
  h <- suppressWarnings(merge_hierarchy(no_last_pair, "cnst", "coda"))
  expect_identical(suppressWarnings(suggest_k(h)), NA_integer_)
  asks <- "`k` must be given: suggest_k() suggests no number of clusters"
  calls <- list(
    cut = function() cut_hierarchy(h),
    classify = function() classify(h),
    predict = function() predict(h, posterior = no_last_pair),
    plot = function() plot(h, type = "data", data = 1:2)
  )
  for (name in names(calls)) {
    expect_error(suppressWarnings(calls[[name]]()), asks, fixed = TRUE, info = name)
  }
  # a k given as NA is the caller's own, and checked as any other
  expect_error(cut_hierarchy(h, NA), "`k` must be a whole number between 1 and 3, not NA.",
               fixed = TRUE)
  g <- merge_hierarchy(faithful_posterior)
  expect_identical(cut_hierarchy(g), cut_hierarchy(g, suggest_k(g)))
  expect_identical(classify(g), classify(g, suggest_k(g)))
})

test_that("the rule's fit is R's least squares to the bit, and the cutoff rule R's", {
  # the fitted line of the core against qr.resid() on the same design
  fixtures <- list(
    steep = c(5, 5, 5, 1, 1, 1), tiny = c(3, 2, 1, 1) * 1e-12, flat = rep(0.3, 5),
    mixed = c(0.7, 0.1, 0.4, 0.05, 0.02, 0.3, 0.01), three = c(0.2, 0.1)
  )
  for (name in names(fixtures)) for (k0 in 2:length(fixtures[[name]])) {
    criterion <- fixtures[[name]]
    total <- c(rev(cumsum(criterion)), 0)
    k <- seq_along(total)
    design <- cbind(1, pmin(k - k0, 0), pmax(k - k0, 0))
    expect_identical(call_entry("elbow_line", criterion, k0),
                     total - qr.resid(qr(design), total), info = paste(name, k0))
  }
  # the clusters before the first merge below the cutoff or NA
  cases <- list(
    list(criterion = c(0.9, 0.5, 0.05, 0.2), cutoff = 0.1, k = 3L),
    list(criterion = c(0.9, NA, 0.5, 0.2), cutoff = 0.1, k = 4L),
    list(criterion = c(0.9, 0.5, 0.2), cutoff = -Inf, k = 1L),
    list(criterion = c(0.9, 0.5, 0.2), cutoff = Inf, k = 4L)
  )
  for (cs in cases) {
    h <- with_criteria(cs$criterion)
    expect_identical(suggest_k(h, "cutoff", cs$cutoff), cs$k, info = cs$cutoff)
  }
})
