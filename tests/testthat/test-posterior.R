test_that("a double matrix is used as it is, other inputs are converted once", {
  x <- faithful_posterior
  expect_identical(copies_of(x, h <- merge_hierarchy(x)), character(0))
  expect_identical(posterior_matrix(x), x)
  df <- data.frame(a = c(1L, 0L), b = c(0, 1))
  expect_identical(posterior_matrix(df), cbind(a = c(1, 0), b = c(0, 1)))
  ints <- matrix(c(1L, 0L, 0L, 1L), 2, dimnames = list(NULL, c("p", "q")))
  expect_identical(criterion_matrix(ints), criterion_matrix(ints + 0))
  expect_identical(merge_hierarchy(df)$components, c("a", "b"))
})

test_that("fitted mixtures give their posterior matrix", {
  data <- faithful[1:120, ]
  fits <- list(
    mclust = function() {
      skip_if_not_installed("mclust")
      # Mclust() looks up its helpers on the search path
      suppressPackageStartupMessages(library(mclust))
      fit <- mclust::Mclust(data, G = 3, modelNames = "EEI", verbose = FALSE)
      list(fit = fit, z = fit$z)
    },
    flexmix = function() {
      skip_if_not_installed("flexmix")
      set.seed(5)
      fit <- flexmix::flexmix(as.matrix(data) ~ 1, k = 2,
                              model = flexmix::FLXMCmvnorm())
      list(fit = fit, z = flexmix::posterior(fit))
    },
    mixtools = function() {
      skip_if_not_installed("mixtools")
      set.seed(6)
      fit <- suppressMessages(capture.output(
        f <- mixtools::normalmixEM(data$waiting, k = 3, maxit = 200)
      ))
      list(fit = f, z = f$posterior)
    }
  )
  for (name in names(fits)) {
    got <- fits[[name]]()
    expect_identical(posterior_matrix(got$fit), got$z, info = name)
    expect_identical(merge_hierarchy(got$fit)$levels, merge_hierarchy(got$z)$levels, info = name)
    expect_identical(merge_columns(got$fit, 1, 2), merge_columns(got$z, 1, 2), info = name)
  }
})

test_that("a method for another fitter's class makes its fits usable", {
  registerS3method("posterior_matrix", "toy_fit", function(x, ...) x$probs,
                   envir = asNamespace("kelvra"))
  fit <- structure(list(probs = overlap_posterior), class = "toy_fit")
  expect_identical(merge_hierarchy(fit)$levels, merge_hierarchy(overlap_posterior)$levels)
  expect_error(merge_hierarchy(structure(list(), class = "other_fit")),
               "no method for class \"other_fit\"", fixed = TRUE)
})

test_that("bad posteriors are refused with what must hold", {
  cases <- list(
    list(x = 1:3, msg = "`x` must be a matrix or data frame of posterior probabilities, or a fitted mixture with a posterior_matrix() method; no method for class \"integer\"."),
    list(x = list(a = 1), msg = "no method for class \"list\""),
    list(x = matrix(c("0.5", "0.5"), 1), msg = "`x` must be numeric, not of type character."),
    list(x = matrix(TRUE, 2, 2), msg = "`x` must be numeric, not of type logical."),
    list(x = matrix(numeric(0), 3, 0), msg = "`x` must have at least one column (one per component)."),
    list(x = matrix(numeric(0), 0, 3), msg = "`x` must have at least one row (one per observation)."),
    list(x = rbind(c(0.5, 0.5), c(NA, 1)), msg = "`x` must not contain NA or NaN; the first is in row 2, column 1."),
    list(x = rbind(c(0.5, 0.5), c(1, NaN)), msg = "`x` must not contain NA or NaN; the first is in row 2, column 2."),
    list(x = data.frame(p = c(0.5, 0.5), g = factor(c("a", "b"))),
         msg = "`x` must have numeric columns only; column \"g\" is of class \"factor\"."),
    list(x = data.frame(), msg = "`x` must have at least one column (one per component).")
  )
  for (cs in cases) {
    for (f in list(merge_hierarchy, criterion_matrix)) {
      expect_error(f(cs$x), cs$msg, fixed = TRUE)
    }
    expect_error(merge_columns(cs$x, 1, 2), cs$msg, fixed = TRUE)
  }
})

test_that("values that are not probabilities are warned about and used", {
  cases <- list(
    list(x = rbind(c(-0.2, 1.2), c(0.5, 0.5)), msg = "`x` has values outside [0, 1] (from -0.2 to 1.2)"),
    list(x = rbind(c(0.5, 3), c(0.5, 0.5)), msg = "`x` has values outside [0, 1] (from 0.5 to 3)"),
    list(x = rbind(c(0.5, 0.4), c(0.5, 0.5), c(0.2, 0.2)),
         msg = "2 of the 3 rows of `x` do not sum to 1 (row 1 sums to 0.9)"),
    list(x = rbind(c(Inf, 0), c(0.5, 0.5)), msg = "outside [0, 1] (from 0 to Inf)")
  )
  for (cs in cases) {
    seen <- character(0)
    h <- withCallingHandlers(merge_hierarchy(cs$x), warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_true(any(grepl(cs$msg, seen, fixed = TRUE)), info = cs$msg)
    expect_identical(h$posterior, cs$x)
  }
  # rounding well inside the tolerance is no reason to warn
  near <- rbind(c(0.3333, 0.3333, 0.3333), c(0.1, 0.2, 0.7 + 1e-12))
  expect_silent(merge_hierarchy(near))
  expect_silent(merge_hierarchy(faithful_posterior))
})
