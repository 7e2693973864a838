skip_if_not_installed("Matrix")

# The plain definition, one row at a time: positive values not below
# `below` and the row's largest are kept; a row that lost a positive value
# is divided by the sum of what it keeps, added in column order.
ref_sparsify <- function(p, below) {
  out <- p
  for (i in seq_len(nrow(p))) {
    x <- p[i, ]
    keep <- x > 0 & (x >= below | x == max(x))
    if (any(x > 0 & !keep)) {
      s <- 0
      for (v in x[keep]) s <- s + v
      x <- ifelse(keep, x / s, 0)
    }
    x[!keep] <- 0
    out[i, ] <- x
  }
  out
}

sparsify_fixtures <- function() {
  list(
    random = random_posterior(40, 6, seed = 8),
    zeros = random_posterior(10, 5, zeros = 0.3, seed = 6),
    # every value of the first two rows below any threshold tried; ties at
    # the top of a row are kept together
    all_below = rbind(c(0.25, 0.25, 0.25, 0.25), c(0.4, 0.4, 0.1, 0.1), c(0.7, 0.2, 0.1, 0),
                      c(1, 0, 0, 0)),
    # subnormal and tiny values, and a row that sums to 0.9
    extremes = rbind(c(1e-320, 1 - 1e-300, 1e-300, 0), c(0.5, 1e-5, 0.4, 1e-200),
                     c(0.3, 0.3, 0.3, 0)),
    zero_row = rbind(c(0.6, 0.4, 0), c(0, 0, 0), c(0.001, 0.009, 0.99)),
    named = matrix(c(0.9, 0.05, 0.05, 0.01, 0.98, 0.01), 2, 3, byrow = TRUE,
                   dimnames = list(c("x", "y"), c("a", "b", "c")))
  )
}

test_that("sparsify() keeps what the plain definition keeps, to the bit", {
  for (name in names(sparsify_fixtures())) {
    p <- sparsify_fixtures()[[name]]
    for (below in c(0, 1e-300, 1e-6, 0.02, 0.3, 1)) {
      s <- suppressWarnings(sparsify(p, below = below))
      info <- paste(name, below)
      expect_s4_class(s, "dgCMatrix")
      expect_true(methods::validObject(s), info = info)
      expect_identical(dimnames(s), dimnames(Matrix::Matrix(p, sparse = TRUE)), info = info)
      expect_identical(unname(as.matrix(s)), unname(ref_sparsify(p, below)), info = info)
      # only positive values are stored
      expect_true(all(s@x > 0), info = info)
    }
  }
})

test_that("sparsify() leaves the rows that lose nothing but zeros as they are", {
  p <- sparsify_fixtures()$zeros
  expect_identical(unname(as.matrix(sparsify(p, below = 0))), p)
  # the first row loses 1e-320 and 1e-300: its 1 - 1e-300 is divided by
  # itself; the third (summing to 0.9) loses nothing and keeps its sum
  q <- as.matrix(suppressWarnings(sparsify(sparsify_fixtures()$extremes, below = 1e-10)))
  expect_identical(q[1, ], c(0, 1, 0, 0))
  expect_identical(q[3, ], c(0.3, 0.3, 0.3, 0))
})

test_that("sparsify() takes what merge_hierarchy() takes", {
  p <- sparsify_fixtures()$named
  expect_identical(as.matrix(sparsify(as.data.frame(p), below = 0.02)),
                   `rownames<-`(as.matrix(sparsify(p, below = 0.02)), NULL))
  s <- sparsify(faithful_posterior, below = 1e-4)
  expect_identical(dimnames(s), dimnames(faithful_posterior))
  fit <- fitters$mclust()
  expect_identical(as.matrix(sparsify(fit$fit, below = 1e-4)),
                   as.matrix(sparsify(fit$fit$z, below = 1e-4)))
})

test_that("sparsify() reports what it removed", {
  p <- sparsify_fixtures()$all_below
  b <- attr(sparsify(p, below = 0.3), "bound")
  # rows 2 and 3 lose 0.2 and 0.3 of their sums; row 1 keeps its ties
  expect_equal(b$removed, 0.3)
  expect_equal(b$column_removed, c(0, 0.2 / 0.85, 0.2 / 0.45, 0.1 / 0.35))
  expect_identical(b$below, 0.3)
  expect_identical(dimnames(b$criteria),
                   list(c("cnst", "prop", "dich"),
                        c("prop", "entr", "demp", "demp.mod", "coda", "coda.norm")))
  expect_true(all(is.infinite(b$criteria[, c("demp.mod", "coda", "coda.norm")])))
  # a column emptied leaves its "prop" weights nothing: no bound
  emptied <- sparsify(rbind(c(0.9, 0.1), c(0.8, 0.2)), below = 0.5)
  expect_identical(as.matrix(emptied), cbind(c(1, 1), c(0, 0)))
  expect_identical(attr(emptied, "bound")$column_removed, c(0, 1))
  expect_true(all(is.infinite(attr(emptied, "bound")$criteria["prop", ])))
  none <- attr(sparsify(p, below = 0), "bound")
  expect_identical(none$removed, 0)
  expect_true(all(none$criteria == 0))
})

test_that("no criterion moves by more than its bound", {
  fit <- fitters$mclust()
  posteriors <- list(random = random_posterior(200, 6, seed = 9),
                     peaked = random_posterior(200, 6, seed = 10)^4,
                     faithful = faithful_posterior, mclust = fit$fit$z)
  posteriors$peaked <- posteriors$peaked / rowSums(posteriors$peaked)
  # component 1 holds most of its mass in values just below 0.02: its
  # "prop" weights move by far more than any row loses
  posteriors$spread <- rbind(matrix(c(0.019, 0.981, 0), 49, 3, byrow = TRUE), c(0.6, 0, 0.4))
  for (name in names(posteriors)) for (below in c(1e-6, 1e-3, 0.02, 0.08)) {
    p <- posteriors[[name]]
    s <- sparsify(p, below = below)
    bound <- attr(s, "bound")$criteria
    q <- as.matrix(s)
    for (w in c("cnst", "prop", "dich")) for (sc in c("prop", "entr", "demp")) {
      before <- criterion_matrix(p, w, sc, progress = FALSE)
      after <- criterion_matrix(q, w, sc, progress = FALSE)
      ok <- is.finite(before) & is.finite(after)
      info <- paste(name, below, w, sc)
      # NaN only where the weight sum is 0 before, or a column emptied
      expect_true(all(ok | is.nan(before) | bound[w, sc] == Inf), info = info)
      # rounding comes on top of the bound of exact arithmetic
      expect_lte(max(0, abs(after - before)[ok]), bound[w, sc] + 1e-12, label = info)
      if (sc == "demp" && w != "prop") expect_identical(after, before, info = info)
    }
  }
})

test_that("the default threshold keeps the hierarchies of the fits", {
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  posteriors <- c(list(faithful = faithful_posterior,
                       iris = mclust::Mclust(iris[, 1:4], verbose = FALSE)$z,
                       iris9 = mclust::Mclust(iris[, 1:4], G = 9, verbose = FALSE)$z),
                  lapply(fitters, function(f) posterior_matrix(f()$fit)))
  for (name in names(posteriors)) {
    p <- posteriors[[name]]
    q <- as.matrix(sparsify(p))
    for (w in c("cnst", "prop", "dich")) for (sc in c("prop", "entr", "demp")) {
      info <- paste(name, w, sc)
      h <- merge_hierarchy(p, w, sc, progress = FALSE)$merges
      hs <- merge_hierarchy(q, w, sc, progress = FALSE)$merges
      expect_identical(hs[c("first", "second")], h[c("first", "second")], info = info)
      ok <- is.finite(h$criterion) & h$criterion != 0
      expect_lte(max(0, abs(hs$criterion - h$criterion)[ok] / abs(h$criterion[ok])), 1e-9,
                 label = info)
      before <- criterion_matrix(p, w, sc, progress = FALSE)
      after <- criterion_matrix(q, w, sc, progress = FALSE)
      expect_identical(is.finite(after), is.finite(before), info = info)
      fin <- is.finite(before) & before != 0
      expect_lte(max(0, abs(after - before)[fin] / abs(before[fin])), 1e-9, label = info)
    }
  }
})

test_that("sparsify() refuses a threshold that is not a number from 0 to 1", {
  p <- sparsify_fixtures()$random
  for (below in list(-0.1, 1.5, NA_real_, NaN, "0.1", c(0.1, 0.2), numeric(0), NULL)) {
    expect_error(sparsify(p, below = below), "`below` must be a single number from 0 to 1",
                 fixed = TRUE, info = deparse(below))
  }
  expect_error(sparsify(rbind(c(0.5, NA))), "must not contain NA")
})
