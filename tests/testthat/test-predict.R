test_that("on the training posterior predict() gives the plain merged posterior and its classes", {
  for (name in names(hierarchy_fixtures)) {
    p <- hierarchy_fixtures[[name]]
    for (method in list(c("cnst", "entr", "sum"), c("prop", "demp.mod", "sum"),
                        c("dich", "demp", "product"))) {
      h <- merge_hierarchy(p, method[[1]], method[[2]], method[[3]])
      info <- paste(name, paste(method, collapse = "/"))
      want <- ref_levels_and_merges(p, method[[1]], method[[2]], method[[3]] == "product")
      for (k in seq_len(ncol(p))) {
        merged <- ref_merged_posterior(p, want$merges, k)
        got <- predict(h, posterior = p, k = k, type = "posterior")
        expect_identical(unname(got), merged, info = info)
        expect_identical(dimnames(got), dimnames(merged_posterior(h, k)), info = info)
        expect_identical(unname(predict(h, posterior = p, k = k)),
                         max.col(merged, ties.method = "first"), info = info)
      }
      expect_identical(predict(h, posterior = p), classify(h, suggest_k(h)), info = info)
    }
  }
})

test_that("posterior columns are matched to the components by name", {
  p <- hierarchy_fixtures$random_9
  h <- merge_hierarchy(p)
  shuffled <- p[, c(9, 2, 5, 1, 3, 8, 4, 7, 6)]
  expect_identical(predict(h, posterior = shuffled, k = 4, type = "posterior"),
                   merged_posterior(h, 4))
  expect_identical(predict(h, posterior = as.data.frame(shuffled), k = 4), classify(h, 4))
  # without names on either side, by position
  expect_identical(predict(h, posterior = unname(p), k = 3, type = "posterior"),
                   merged_posterior(h, 3))
  unnamed <- merge_hierarchy(unname(p))
  expect_identical(predict(unnamed, posterior = shuffled, k = 3, type = "posterior"),
                   predict(unnamed, posterior = unname(shuffled), k = 3, type = "posterior"))
  # a few new rows keep their row names
  new <- p[c(3, 1), ]
  rownames(new) <- c("x", "y")
  expect_identical(predict(h, posterior = new, k = 2), c(x = classify(h, 2)[[3]], y = classify(h, 2)[[1]]))
})

test_that("the hierarchy keeps its fitted model, and does not print it", {
  h <- merge_hierarchy(faithful_posterior)
  expect_true("fit" %in% names(h))
  expect_null(h$fit)
  expect_null(merge_hierarchy(as.data.frame(faithful_posterior))$fit)
  got <- fitters$normalmixEM()
  h <- merge_hierarchy(got$fit)
  expect_identical(h$fit, got$fit)
  expect_identical(capture.output(print(h)),
                   capture.output(print(merge_hierarchy(got$fit$posterior))))
})

test_that("new observations through each fitter are its own prediction, summed", {
  for (name in names(fitters)) {
    got <- fitters[[name]]()
    h <- merge_hierarchy(got$fit)
    p <- posterior_matrix(got$fit, newdata = got$newdata)
    expect_equal(unname(p), unname(got$predicted), tolerance = 1e-12, info = name)
    expect_identical(colnames(p), colnames(posterior_matrix(got$fit)), info = name)
    for (k in seq_len(h$n_components)) {
      merged <- predict(h, newdata = got$newdata, k = k, type = "posterior")
      hand <- summed_by_hand(h, got$predicted, k)
      expect_equal(unname(merged), unname(hand), tolerance = 1e-12, info = name)
      expect_identical(colnames(merged), colnames(merged_posterior(h, k)), info = name)
      expect_identical(unname(predict(h, newdata = got$newdata, k = k)),
                       max.col(hand, ties.method = "first"), info = name)
      # through the fit or through its posterior, the same bits
      expect_identical(merged, predict(h, posterior = p, k = k, type = "posterior"), info = name)
    }
  }
})

test_that("mixtools posteriors of far observations do not underflow", {
  got <- fitters$normalmixEM()
  far <- c(-1e4, 1e3, 1e6)
  p <- posterior_matrix(got$fit, newdata = far)
  expect_true(all(is.finite(p)))
  expect_equal(rowSums(p), rep(1, 3))
  # far out, the widest component takes all
  expect_identical(unname(max.col(p)), rep(which.max(got$fit$sigma), 3))
  got <- fitters$mvnormalmixEM()
  p <- posterior_matrix(got$fit, newdata = rbind(c(eruptions = 100, waiting = 1e4), c(-50, 0)))
  expect_true(all(is.finite(p)))
  expect_equal(rowSums(p), c(1, 1))
})

test_that("mixEM fits with one mean or one variance for all components", {
  skip_if_not_installed("mixtools")
  skip_if_not_installed("mvtnorm")
  set.seed(3)
  capture.output(one_var <- mixtools::normalmixEM(fit_train$waiting, k = 2, arbvar = FALSE))
  capture.output(one_cov <- mixtools::mvnormalmixEM(as.matrix(fit_train), k = 2, arbvar = FALSE))
  x <- fit_test$waiting
  dens <- sapply(1:2, function(j) one_var$lambda[[j]] * dnorm(x, one_var$mu[[j]], one_var$sigma[[1]]))
  expect_equal(unname(posterior_matrix(one_var, newdata = x)), dens / rowSums(dens), tolerance = 1e-12)
  y <- as.matrix(fit_test)
  dens <- sapply(1:2, function(j) one_cov$lambda[[j]] * mvtnorm::dmvnorm(y, one_cov$mu[[j]], one_cov$sigma))
  expect_equal(unname(posterior_matrix(one_cov, newdata = y)), unname(dens / rowSums(dens)),
               tolerance = 1e-12)
})

test_that("newdata columns are matched to the fit's variables by name", {
  got <- fitters$mclust()
  expected <- posterior_matrix(got$fit, newdata = fit_test)
  expect_identical(posterior_matrix(got$fit, newdata = fit_test[, 2:1]), expected)
  expect_identical(posterior_matrix(got$fit, newdata = cbind(extra = 1, as.matrix(fit_test))),
                   expected)
  # unnamed columns are not matched by position in silence
  h <- merge_hierarchy(got$fit)
  expect_error(predict(h, newdata = unname(as.matrix(fit_test)), k = 2),
               "`newdata` must name its columns after the fit's 2 variables (\"eruptions\", \"waiting\"); it has no column names.",
               fixed = TRUE)
})

test_that("bad requests for new observations are refused with what must hold", {
  p <- faithful_posterior
  h <- merge_hierarchy(p)
  named <- p
  colnames(named)[[2]] <- "zz"
  twice <- p
  colnames(twice)[[2]] <- "c1"
  na_row <- p[1, , drop = FALSE]
  na_row[1, 3] <- NA
  cases <- list(
    list(call = quote(predict(h, newdata = faithful)),
         msg = "`newdata` needs the fitted mixture, but `object` was made from a matrix of posterior probabilities and keeps none; give the new observations' posterior probabilities as `posterior` instead."),
    list(call = quote(predict(h, newdata = faithful, posterior = p)),
         msg = "Exactly one of `newdata` and `posterior` must be given, not both."),
    list(call = quote(predict(h)),
         msg = "Exactly one of `newdata` and `posterior` must be given, but neither is."),
    list(call = quote(predict(h, posterior = p[, 1:3])),
         msg = "`posterior` must have one column per component of `object` (7), not 3."),
    list(call = quote(predict(h, posterior = named)),
         msg = "`posterior` must name its columns after the components of `object` (\"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\"); \"zz\" is not one of them."),
    list(call = quote(predict(h, posterior = twice)),
         msg = "`posterior` must name each component once; \"c1\" names two columns."),
    list(call = quote(predict(h, posterior = na_row)),
         msg = "`posterior` must not contain NA or NaN; the first is in row 1, column 3."),
    list(call = quote(predict(h, posterior = p, k = 9)),
         msg = "`k` must be a whole number between 1 and 7, not 9."),
    list(call = quote(predict(h, posterior = p, type = "prob")),
         msg = "`type` must be one of \"class\", \"posterior\", not \"prob\"."),
    list(call = quote(predict(h, posterior = p[, 1])),
         msg = "`posterior` must be a matrix or data frame of posterior probabilities, not an object of class \"numeric\"."),
    list(call = quote(predict(h, posterior = matrix("a", 2, 7))),
         msg = "`posterior` must be numeric, not of type character."),
    list(call = quote(predict.kelvra_hierarchy(p, posterior = p)),
         msg = "`object` must be a hierarchy made by merge_hierarchy(), not an object of class \"matrix\"."),
    list(call = quote(posterior_matrix(p, newdata = faithful)),
         msg = "`newdata` needs a fitted mixture; `x` is a matrix of posterior probabilities, which holds no model to apply."),
    list(call = quote(posterior_matrix(as.data.frame(p), newdata = faithful)),
         msg = "`newdata` needs a fitted mixture; `x` is a matrix of posterior probabilities")
  )
  for (cs in cases) expect_error(eval(cs$call), cs$msg, fixed = TRUE)
})

test_that("newdata that does not match the fit's variables is refused", {
  fits <- list(mclust = fitters$mclust()$fit, mvnormalmixEM = fitters$mvnormalmixEM()$fit)
  wanted <- "the fit's 2 variables (\"eruptions\", \"waiting\")"
  bad_value <- fit_test
  bad_value$waiting[[3]] <- NA
  cases <- list(
    list(newdata = fit_test$waiting, msg = sprintf("`newdata` must be a matrix or data frame with %s, not a vector.", wanted)),
    list(newdata = fit_test[, "waiting", drop = FALSE], msg = sprintf("`newdata` must have %s; it has no \"eruptions\".", wanted)),
    list(newdata = unname(as.matrix(fit_test))[, 1, drop = FALSE], msg = sprintf("`newdata` must have %s, not 1 column.", wanted)),
    list(newdata = data.frame(eruptions = 1, waiting = "long"), msg = "`newdata` must have numeric columns only; column \"waiting\" is of class \"character\"."),
    list(newdata = list(eruptions = 1, waiting = 2), msg = sprintf("`newdata` must be a numeric matrix or data frame with %s, not an object of class \"list\".", wanted)),
    list(newdata = bad_value, msg = "`newdata` must not contain NA or NaN; the first is in row 3, column 2.")
  )
  for (name in names(fits)) {
    h <- merge_hierarchy(fits[[name]])
    for (cs in cases) {
      expect_error(predict(h, newdata = cs$newdata), cs$msg, fixed = TRUE, info = name)
    }
  }
  h <- merge_hierarchy(fitters$normalmixEM()$fit)
  expect_error(predict(h, newdata = fit_test),
               "`newdata` must have the fit's 1 variable, not 2 columns.", fixed = TRUE)
  h <- merge_hierarchy(fitters$flexmix()$fit)
  expect_error(predict(h, newdata = fit_test["eruptions"]),
               "`newdata` must hold the fit's variables (\"eruptions\", \"waiting\"); it has no \"waiting\".",
               fixed = TRUE)
  expect_error(predict(h, newdata = as.matrix(fit_test)),
               "`newdata` must be a data frame or list holding the fit's variables (\"eruptions\", \"waiting\"), not an object of class \"matrix\".",
               fixed = TRUE)
})

test_that("a fit that cannot take new observations says so", {
  skip_if_not_installed("mixtools")
  set.seed(2)
  capture.output(fit <- mixtools::regmixEM(fit_train$waiting, fit_train$eruptions, k = 2))
  expect_error(predict(merge_hierarchy(fit), newdata = fit_test),
               "`x` must be a mixEM fit of normalmixEM() or mvnormalmixEM() to take `newdata`; it is a fit of kind \"regmixEM\".",
               fixed = TRUE)
  # a method that ignores `newdata` would pass off the training posterior
  fit <- structure(list(probs = overlap_posterior), class = "deaf_fit")
  with_posterior_method("deaf_fit", {
    expect_error(predict(merge_hierarchy(fit), newdata = matrix(0, 2, 2)),
                 "`posterior_matrix(object$fit, newdata)` must have one row per row of `newdata` (2), not 6.",
                 fixed = TRUE)
  })
})

test_that("a hierarchy that left components out predicts from every component's posterior or the kept ones'", {
  p <- ui_random_posterior(30, 4, seed = 5, names = c("a", "b", "c", "d"))
  full <- cbind(p[, 1:2], gone = 0, p[, 3:4])
  full[1:3, "gone"] <- 0.2
  full[1:3, "a"] <- full[1:3, "a"] - 0.2
  full[1:3, ] <- abs(full[1:3, ])
  full <- full / rowSums(full)
  expect_warning(h <- merge_hierarchy(full, min_mass = 1), "^Component gone of `x` left out")
  new <- full[30:1, ]
  for (k in 1:4) {
    # the kept columns alone do not sum to 1; the whole posterior does
    kept <- suppressWarnings(predict(h, posterior = new[, -3], k = k, type = "posterior"))
    expect_identical(predict(h, posterior = new, k = k, type = "posterior"), kept, info = k)
    # in any order by name, and unnamed by position
    expect_identical(predict(h, posterior = new[, 5:1], k = k), predict(h, posterior = new, k = k))
    expect_identical(predict(h, posterior = unname(new), k = k), predict(h, posterior = new, k = k))
    expect_identical(predict(h, posterior = full, k = k), classify(h, k), info = k)
  }
  expect_error(predict(h, posterior = new[, 1:3], k = 2),
               "must have one column per component of `object` (4), not 3", fixed = TRUE)
})
