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

test_that("recompute = TRUE gives the posterior of the fit's parameters, whose logs log_posterior() gives", {
  for (name in c("mclust", "normalmixEM", "mvnormalmixEM")) {
    f <- fitters[[name]]()
    own <- posterior_matrix(f$fit)
    got <- posterior_matrix(f$fit, recompute = TRUE)
    want <- exp(log_posterior(f$fit))
    colnames(want) <- colnames(own)
    expect_identical(got, want, info = name)
    expect_identical(dim(got), dim(own), info = name)
    # new observations too, matched to the fit's columns as `newdata` is
    new <- posterior_matrix(f$fit, newdata = f$newdata, recompute = TRUE)
    expect_equal(unname(new), unname(f$predicted), tolerance = 1e-8, info = name)
    expect_identical(unname(new), unname(exp(log_posterior(f$fit, data = as.matrix(f$newdata)))),
                     info = name)
  }
  # mclust keeps the z of the E-step before its last M-step
  f <- fitters$mclust()
  expect_gt(max(abs(posterior_matrix(f$fit, recompute = TRUE) - f$fit$z)), 1e-6)
  expect_identical(posterior_matrix(f$fit, recompute = FALSE), f$fit$z)
})

test_that("recompute = TRUE is refused where no Gaussian model gives the posterior", {
  msg <- "`recompute = TRUE` needs a Gaussian fit whose parameters give its posterior"
  expect_error(posterior_matrix(faithful_posterior, recompute = TRUE), msg, fixed = TRUE)
  expect_error(posterior_matrix(as.data.frame(faithful_posterior), recompute = TRUE), msg,
               fixed = TRUE)
  f <- fitters$flexmix()
  expect_error(posterior_matrix(f$fit, recompute = TRUE), msg, fixed = TRUE)
  expect_error(posterior_matrix(fitters$mclust()$fit, recompute = NA),
               "`recompute` must be TRUE or FALSE, not NA.", fixed = TRUE)
})

test_that("a method for another fitter's class makes its fits usable", {
  fit <- structure(list(probs = overlap_posterior), class = "toy_fit")
  with_posterior_method("toy_fit", {
    expect_identical(merge_hierarchy(fit)$levels, merge_hierarchy(overlap_posterior)$levels)
  })
  # and the method is gone again once the test is done with it
  expect_error(merge_hierarchy(fit), "no method for class \"toy_fit\"", fixed = TRUE)
  expect_error(merge_hierarchy(structure(list(), class = "other_fit")),
               "no method for class \"other_fit\"", fixed = TRUE)
})

# The checks run in their own pass, or inside the engine's first pass where
# that reads every value ("dich" or "demp"): the same words either way.
checked_calls <- list(
  merge_hierarchy = merge_hierarchy,
  inside_engine = function(x) merge_hierarchy(x, "dich", "demp"),
  product = function(x) merge_hierarchy(x, "cnst", "demp", merge = "product"),
  criterion_matrix = criterion_matrix
)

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
    # column-major order whatever the kind: a NaN before an NA, an NA before a NaN
    list(x = cbind(c(0.5, NaN), c(NA, 0.5)), msg = "`x` must not contain NA or NaN; the first is in row 2, column 1."),
    list(x = cbind(c(0.5, 0.5), c(NA, NaN)), msg = "`x` must not contain NA or NaN; the first is in row 1, column 2."),
    # a NaN in the last row of a matrix longer than one block of the pass
    list(x = local({ m <- matrix(0.5, 20000, 2); m[20000, 2] <- NaN; m }),
         msg = "`x` must not contain NA or NaN; the first is in row 20000, column 2."),
    # a NaN wins over a value outside [0, 1] before it
    list(x = cbind(c(3, 0.5), c(NaN, 0.5)), msg = "`x` must not contain NA or NaN; the first is in row 1, column 2."),
    list(x = matrix(c(1L, NA, 0L, 1L), 2), msg = "`x` must not contain NA or NaN; the first is in row 2, column 1."),
    list(x = data.frame(p = c(0.5, 0.5), g = factor(c("a", "b"))),
         msg = "`x` must have numeric columns only; column \"g\" is of class \"factor\"."),
    list(x = data.frame(), msg = "`x` must have at least one column (one per component).")
  )
  for (cs in cases) {
    for (f in checked_calls) {
      expect_error(f(cs$x), cs$msg, fixed = TRUE)
    }
    expect_error(merge_columns(cs$x, 1, 2), cs$msg, fixed = TRUE)
  }
})

test_that("values outside [0, 1] are refused, naming the column and the first row", {
  csv_frame <- function(p) {
    f <- tempfile(fileext = ".csv")
    on.exit(unlink(f))
    utils::write.csv(p, f)
    utils::read.csv(f)
  }
  frame_hint <- " An id or row-name column must be left out of a data frame of posterior probabilities."
  cases <- list(
    list(x = rbind(c(0.5, 0.5), c(-0.1, 1.1)), msg = "`x` must hold probabilities, from 0 to 1; column 1 has -0.1 in row 2."),
    list(x = cbind(a = c(0.5, 0.5), b = c(0.5, 3)), msg = "`x` must hold probabilities, from 0 to 1; column 2 (\"b\") has 3 in row 2."),
    list(x = cbind(c(0.5, 0.5), c(0.5, Inf)), msg = "`x` must hold probabilities, from 0 to 1; column 2 has Inf in row 2."),
    list(x = cbind(c(0.5, -Inf), c(0.5, 0.5)), msg = "`x` must hold probabilities, from 0 to 1; column 1 has -Inf in row 2."),
    # first in column-major order, not the largest
    list(x = cbind(c(0.5, 0.5, 9), c(0.5, 2, 0.5)), msg = "column 1 has 9 in row 3."),
    list(x = matrix(c(0L, 2L, 1L, 0L), 2), msg = "column 1 has 2 in row 2."),
    # a column of row names read back from a file
    list(x = csv_frame(faithful_posterior),
         msg = paste0("`x` must hold probabilities, from 0 to 1; column 1 (\"X\") has 2 in row 2.", frame_hint)),
    list(x = data.frame(id = 1:3, a = 0, b = 1), msg = paste0("column 1 (\"id\") has 2 in row 2.", frame_hint))
  )
  for (cs in cases) {
    for (f in checked_calls) {
      expect_error(f(cs$x), cs$msg, fixed = TRUE)
    }
    expect_error(merge_columns(cs$x, 1, 2), cs$msg, fixed = TRUE)
  }
  # within a rounding step of a sum: values, not faults
  near <- rbind(c(1 + 1e-13, -1e-13), c(0.5, 0.5))
  expect_silent(h <- merge_hierarchy(near))
  expect_identical(h$posterior, near)
})

test_that("rows that do not sum to 1 are warned about unless rounding explains them", {
  warned <- function(x, f) {
    seen <- character(0)
    h <- withCallingHandlers(f(x), warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(h$posterior, x)
    seen
  }
  cases <- list(
    list(x = rbind(c(0.5, 0.4), c(0.5, 0.5), c(0.2, 0.2)),
         msg = "2 of the 3 rows of `x` do not sum to 1 (row 1 sums to 0.9); they are used as given."),
    list(x = rbind(c(0.5, 0.5), c(0, 0)),
         msg = "1 of the 2 rows of `x` do not sum to 1 (row 2 sums to 0); they are used as given."),
    # just over 1%: within what rounding 30 values to three decimals could
    # add up to (0.015), but never taken for rounding
    list(x = rbind(rep(1 / 30, 30), c(rep(1 / 30, 29), 1 / 30 + 0.0101)),
         msg = "1 of the 2 rows of `x` do not sum to 1 (row 2 sums to 1.0101)"),
    list(x = rbind(c(0.5, 0.51), c(0.5, 0.5)),
         msg = "1 of the 2 rows of `x` do not sum to 1 (row 1 sums to 1.01)"),
    # three columns can be off by 0.0015 at most from rounding
    list(x = rbind(c(0.333, 0.333, 0.333), c(0.331, 0.331, 0.334)),
         msg = "1 of the 2 rows of `x` do not sum to 1 (row 2 sums to 0.996)")
  )
  for (cs in cases) for (f in checked_calls[c("merge_hierarchy", "inside_engine")]) {
    seen <- warned(cs$x, f)
    expect_length(seen, 1)
    expect_true(startsWith(seen[[1]], cs$msg), info = cs$msg)
  }
  # rounded to three decimals, as CSV files often hold posteriors
  expect_silent(merge_hierarchy(round(faithful_posterior, 3)))
  expect_silent(merge_hierarchy(faithful_posterior))
  expect_silent(merge_hierarchy(rbind(c(0.3333, 0.3333, 0.3333), c(0.1, 0.2, 0.7 + 1e-12))))
  wide <- random_posterior(2000, 30, seed = 4)
  expect_silent(merge_hierarchy(round(wide, 3), threads = 2L))
  expect_silent(merge_hierarchy(round(wide, 3), "dich", "demp", threads = 2L))
})

test_that("the native pass finds what plain R finds, on any thread count", {
  # longer than several blocks of the pass; faults in the first and a late block
  P <- random_posterior(30000, 7, zeros = 0.1, seed = 9)
  P[c(25000, 7), ] <- P[c(25000, 7), ] * 1.5
  P[c(29000, 3), 6] <- c(-0.5, 7)
  # subnormal values in the first and the last block, where zeros were
  at <- which(P == 0)
  P[at[c(1, length(at))]] <- c(5e-324, -1e-310)
  plain <- c(nan = 0, outside = 5 * 30000 + 3, infinite = 0, rows_off = 4,
             first_row_off = 3, first_row_sum = Reduce(`+`, P[3, ]), zeros = as.double(sum(P == 0)),
             subnormals = 2)
  engine_checked <- function(P, w, s, t) {
    run_engine(P, w, s, "sum", t, checked = TRUE)
  }
  for (t in c(1L, 3L)) {
    expect_identical(.Call("kelvra_check_posterior", P, t, PACKAGE = "kelvra"), plain, info = t)
    # refused inside the engine's first pass: no result
    for (pair in list(c("dich", "demp"), c("prop", "coda"))) {
      expect_identical(engine_checked(P, pair[1], pair[2], t), list(NULL, plain), info = pair)
    }
  }
  # accepted: the engine's own result beside the same findings
  P[c(29000, 3), 6] <- 0.5
  for (pair in list(c("dich", "demp"), c("cnst", "entr"), c("dich", "prop"))) {
    got <- engine_checked(P, pair[1], pair[2], 3L)
    expect_identical(got[[1]], .Call("kelvra_engine", P, pair[1], pair[2], "sum", 1L,
                                     PACKAGE = "kelvra"), info = pair)
    expect_identical(got[[2]], .Call("kelvra_check_posterior", P, 1L, PACKAGE = "kelvra"),
                     info = pair)
  }
})

test_that("an interrupt during the input checks is answered at once", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # the checks take half a second; a parent slowed by valgrind signals later
  skip_if(under_valgrind(), "the signal comes after the checks under valgrind")
  # 400 MB of input, signalled as soon as the call starts: the checks read
  # every value before the engine does anything
  res <- interrupt_call("merge_hierarchy", 5e5, 100, "dich", "demp", threads = 1L, wait = 0)
  expect_identical(res$got, "interrupted")
  # loosely: the bench measures the real figure
  expect_lt(res$latency, 2)
  expect_identical(res$live, 0L)
  expect_identical(res$small, merge_hierarchy(small_posterior)$merges)
})
