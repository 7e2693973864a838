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

# The plain elbow on an axis: for each break k0, lm() on the two-segment
# design against `at` (the position of each level k = 1..K), and the break of
# the smallest residual sum of squares, the first of those within rounding
# (1e-10 of the total's spread) of it.
reference_elbow <- function(criterion, at = seq_len(length(criterion) + 1L)) {
  total <- c(rev(cumsum(criterion)), 0)
  fits <- lapply(seq(2, length(total) - 1L), function(k0) {
    d <- at - at[[k0]]
    lm(total ~ pmin(d, 0) + pmax(d, 0))
  })
  rss <- vapply(fits, function(f) sum(resid(f)^2), 0)
  scale <- sum((total - mean(total))^2)
  list(k = which(rss <= min(rss) + 1e-10 * scale)[[1]] + 1L,
       fitted = lapply(fits, function(f) unname(total - resid(f))))
}

# The observations each merge joins, from the plain merged posterior of the
# level before it and its most probable cluster (the first of equal, none for
# a row with a NaN).
reference_joined <- function(P, merges) {
  K <- ncol(P)
  vapply(seq_len(nrow(merges)), function(s) {
    M <- ref_merged_posterior(P, merges, K - s + 1L)
    cls <- apply(M, 1, function(r) if (anyNA(r)) NA else which(r == max(r))[[1]])
    as.double(sum(cls %in% c(merges$first[[s]], merges$second[[s]])))
  }, 0)
}

test_that("the elbow on either axis is lm()'s least squares to the bit", {
  # criteria with the counts of the observations their merges join; a merge
  # of no observations leaves a segment of the merged axis flat, and its
  # column of the design zero
  cases <- list(
    steep = list(criterion = c(5, 5, 5, 1, 1, 1), joined = c(10, 12, 30, 40, 80, 200)),
    even = list(criterion = c(0.7, 0.1, 0.4, 0.05, 0.02, 0.3, 0.01),
                joined = c(3, 3, 3, 3, 3, 3, 3)),
    first_empty = list(criterion = c(0.9, 0.5, 0.2, 0.1, 0.05), joined = c(0, 4, 9, 20, 50)),
    last_empty = list(criterion = c(0.9, 0.5, 0.2, 0.1), joined = c(4, 9, 20, 0)),
    all_empty = list(criterion = c(0.3, 0.2, 0.1), joined = c(0, 0, 0)),
    tiny = list(criterion = c(3, 2, 1, 1) * 1e-12, joined = c(1, 2, 1e6, 3)),
    three = list(criterion = c(0.2, 0.1), joined = c(7, 1))
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    K <- length(cs$criterion) + 1L
    merged_at <- c(rev(cumsum(cs$joined)), 0)
    for (axis in c("clusters", "merged")) {
      at <- if (axis == "merged") merged_at else seq_len(K)
      joined <- if (axis == "merged") cs$joined else numeric(0)
      ref <- reference_elbow(cs$criterion, at)
      info <- paste(name, axis)
      expect_identical(call_entry("suggest_elbow", cs$criterion, K, joined), c(ref$k, 0L),
                       info = info)
      for (k0 in seq(2, K - 1L)) {
        expect_identical(call_entry("merged_elbow_line", cs$criterion, k0, joined),
                         ref$fitted[[k0 - 1L]], info = paste(info, k0))
      }
    }
  }
  # the clusters axis is the merged one with one observation per level
  crit <- cases$even$criterion
  expect_identical(call_entry("suggest_elbow", crit, 8L, rep(1, 7))[[1]],
                   suggest_k(with_criteria(crit)))
})

test_that("suggest_k(axis = \"merged\") is the plain elbow on real hierarchies", {
  differ <- 0
  for (fixture in names(hierarchy_fixtures)) for (pair in list(c("cnst", "entr"),
                                                                c("cnst", "demp"),
                                                                c("prop", "demp.mod"))) {
    h <- merge_hierarchy(hierarchy_fixtures[[fixture]], pair[[1]], pair[[2]])
    info <- paste(fixture, pair[[1]], pair[[2]])
    joined <- reference_joined(h$posterior, h$merges)
    expect_identical(kelvra:::joined_counts(h), joined, info = info)
    k <- suggest_k(h, axis = "merged")
    expect_identical(k, reference_elbow(h$merges$criterion, c(rev(cumsum(joined)), 0))$k,
                     info = info)
    expect_identical(suggest_k(h, axis = "clusters"), suggest_k(h), info = info)
    differ <- differ + (k != suggest_k(h))
  }
  # the axis must matter somewhere for this to test anything
  expect_gt(differ, 0)
})

test_that("a merge counts the observations classified into its two clusters, ties as classify()", {
  # merges chosen by hand, so that ties between a joined column and another
  # come up: dyadic values sum exactly, and a negative part can leave another
  # cluster the most probable
  dyadic <- rbind(c(0.125, 0.375, 0.25, 0.25), c(0.25, 0.25, 0.25, 0.25),
                  c(0.5, 0, 0.5, 0), c(0, 0.5, 0.25, 0.25), c(0.375, 0.125, 0.25, 0.25))
  fixtures <- c(posterior_fixtures()[c("random", "zeros", "tied", "with_nan", "with_inf")],
                list(dyadic = dyadic, negative = rbind(c(0.6, -0.3, 0.5, 0.2), dyadic)))
  orders <- list(c(1, 3, 1, 2, 1, 2, 1, 2), c(3, 4, 2, 1, 1, 2, 2, 1), c(5, 2, 3, 1, 3, 2, 1, 2),
                 c(2, 3, 1, 3, 2, 1, 2, 1))
  for (name in names(fixtures)) for (o in orders) {
    P <- fixtures[[name]]
    steps <- ncol(P) - 1L
    merges <- data.frame(first = as.integer(o[seq(1, 2 * steps, 2)]),
                         second = as.integer(o[seq(2, 2 * steps, 2)]))
    ok <- all(merges$first <= ncol(P) - seq_len(steps) + 1L) &&
      all(merges$second <= ncol(P) - seq_len(steps) + 1L)
    if (!ok) next
    expect_identical(call_entry("joined_counts", P, merges$first, merges$second),
                     reference_joined(P, merges), info = paste(name, paste(o, collapse = "")))
  }
  expect_error(call_entry("joined_counts", dyadic, c(1L, 4L), c(2L, 1L)),
               "merge 2 of the record must join two different clusters of its level (1 to 3), not 4 and 1",
               fixed = TRUE)
})

test_that("the axis goes through to the default k, and is checked", {
  h <- merge_hierarchy(faithful_posterior, "cnst", "demp")
  k <- suggest_k(h, axis = "merged")
  expect_false(k == suggest_k(h))
  expect_identical(cut_hierarchy(h, axis = "merged"), cut_hierarchy(h, k))
  expect_identical(classify(h, axis = "merged"), classify(h, k))
  expect_identical(predict(h, posterior = faithful_posterior, axis = "merged"), classify(h, k))
  # a k given wins over the axis
  expect_identical(classify(h, 3, axis = "merged"), classify(h, 3))
  expect_identical(suggest_k(merge_hierarchy(overlap_posterior[, 1:2] / rowSums(overlap_posterior[, 1:2])), axis = "merged"), 2L)
  g <- merge_hierarchy(list(pro = c(0.5, 0.3, 0.2), mean = c(0, 1, 6), sigma = c(1, 1, 1)),
                       criterion = "bhat")
  errors <- list(
    list(call = function() suggest_k(h, axis = "steps"),
         msg = "`axis` must be one of \"clusters\", \"merged\", not \"steps\"."),
    list(call = function() suggest_k(h, "cutoff", 0.1, axis = "merged"),
         msg = "`axis = \"merged\"` is for the elbow rule; the cutoff rule stops at a merge's criterion, on no axis."),
    list(call = function() suggest_k(g, "elbow", axis = "merged"),
         msg = "`axis = \"merged\"` counts observations: `h` must keep a posterior matrix"),
    list(call = function() classify(h, axis = 2), msg = "`axis` must be one of")
  )
  for (e in errors) expect_error(e$call(), e$msg, fixed = TRUE, info = e$msg)
  # the cutoff rule of a Gaussian hierarchy takes the clusters axis quietly
  expect_identical(cut_hierarchy(g), cut_hierarchy(g, suggest_k(g)))
})
