test_that("both plots draw and return the hierarchy invisibly", {
  h <- merge_hierarchy(faithful_posterior)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (type in c("tree", "criterion")) {
    expect_invisible(plot(h, type = type))
    expect_identical(plot(h, type = type, main = "x", col = "red"), h)
  }
  expect_invisible(plot(h))
  # an NA criterion is left out of the criterion plot
  na_last <- merge_hierarchy(no_last_pair, "dich", "coda")
  expect_invisible(plot(na_last, type = "criterion"))
  expect_invisible(plot(na_last, type = "tree"))
})

test_that("plot() refuses what it cannot draw", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  h <- merge_hierarchy(faithful_posterior)
  cases <- list(
    list(h = h, type = "bars", msg = "`type` must be one of \"tree\", \"criterion\", \"data\", not \"bars\"."),
    list(h = merge_hierarchy(matrix(1, 2, 1)), type = "tree",
         msg = "`x` must have at least two components to plot; it has 1."),
    list(h = merge_hierarchy(rbind(c(1, 0), c(0, 1)), "cnst", "coda"), type = "criterion",
         msg = "`x` has no finite merge criterion to plot.")
  )
  for (cs in cases) expect_error(plot(cs$h, type = cs$type), cs$msg, fixed = TRUE)
})

test_that("the data plot draws on every kind of input", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  h <- merge_hierarchy(faithful_posterior)
  four <- cbind(faithful, faithful * 2)
  for (data in list(faithful, faithful$waiting, as.matrix(faithful), four, unname(as.matrix(four)))) {
    expect_identical(plot(h, type = "data", data = data), h)
    expect_invisible(plot(h, type = "data", k = 1, data = data))
  }
  expect_invisible(plot(h, type = "data", k = 7, data = faithful, main = "seven", cex = 0.5))
  expect_invisible(plot(merge_hierarchy(matrix(1, 272, 1)), type = "data", data = faithful))
  for (name in names(fitters)) {
    fit <- fitters[[name]]()$fit
    fitted <- merge_hierarchy(fit)
    expect_invisible(plot(fitted, type = "data"))
    expect_invisible(plot(fitted, type = "data", k = 2))
    expect_identical(nrow(kelvra:::observations(fitted, NULL)), nrow(posterior_matrix(fit)), info = name)
  }
})

test_that("the data plot refuses data it cannot draw", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  h <- merge_hierarchy(faithful_posterior)
  cases <- list(
    list(data = NULL, msg = "`data` must be given for type \"data\": `x` was made from a matrix of posterior probabilities and keeps no observations."),
    list(data = faithful[1:100, ], msg = "`data` must have one row per row of the posterior (272), not 100."),
    list(data = faithful$waiting[-1], msg = "`data` must have one row per row of the posterior (272), not 271."),
    list(data = data.frame(faithful, g = "a"), msg = "`data` must have numeric columns only; column \"g\" is of class \"character\"."),
    list(data = matrix("a", 272, 2), msg = "`data` must be a numeric matrix, data frame or vector of the observations, not a character matrix with 2 columns."),
    list(data = list(1, 2), msg = "`data` must be a numeric matrix, data frame or vector of the observations, not an object of class \"list\".")
  )
  for (cs in cases) expect_error(plot(h, type = "data", data = cs$data), cs$msg, fixed = TRUE)
  expect_error(plot(h, type = "data", k = 0, data = faithful),
               "`k` must be a whole number between 1 and 7, not 0.", fixed = TRUE)
  registerS3method("posterior_matrix", "bare_fit", function(x, ...) x$probs,
                   envir = asNamespace("kelvra"))
  bare <- merge_hierarchy(structure(list(probs = overlap_posterior), class = "bare_fit"))
  expect_error(plot(bare, type = "data"),
               "`data` must be given for type \"data\": the fitted mixture in `x` (class \"bare_fit\") keeps no observations.",
               fixed = TRUE)
})

test_that("the criterion plot draws the elbow suggest_k() finds, on either axis", {
  h <- merge_hierarchy(faithful_posterior)
  e <- criterion_elbow(h)
  expect_identical(e$k, 1:7)
  expect_identical(e$total, c(rev(cumsum(h$merges$criterion)), 0))
  expect_identical(e$suggested, suggest_k(h))
  # the fitted line bends at the suggestion alone
  bends <- which(abs(diff(diff(e$fitted))) > 1e-12) + 1L
  expect_identical(e$k[bends], e$suggested)
  # each merge adds the observations of its two clusters at the level before it
  sizes <- tabulate(classify(h, 7), 7)
  expect_identical(e$merged[[6]], as.double(sum(sizes[c(h$merges$first[[1]], h$merges$second[[1]])])))
  expect_false(is.unsorted(rev(e$merged)))
  # a criterion that is not finite ends the total at the merge before it
  last_na <- suppressWarnings(merge_hierarchy(no_last_pair, "dich", "coda"))
  cut <- criterion_elbow(last_na)
  expect_identical(cut$k, 2:3)
  expect_null(cut$fitted)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (xaxis in c("clusters", "merged")) {
    expect_invisible(plot(h, type = "criterion", xaxis = xaxis))
  }
  expect_error(plot(h, type = "criterion", xaxis = "steps"),
               "`xaxis` must be one of \"clusters\", \"merged\", not \"steps\".", fixed = TRUE)
})
