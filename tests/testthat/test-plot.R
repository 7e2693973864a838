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
    list(h = h, type = "bars", msg = "`type` must be one of \"tree\", \"criterion\", not \"bars\"."),
    list(h = merge_hierarchy(matrix(1, 2, 1)), type = "tree",
         msg = "`x` must have at least two components to plot; it has 1."),
    list(h = merge_hierarchy(rbind(c(1, 0), c(0, 1)), "cnst", "coda"), type = "criterion",
         msg = "`x` has no finite merge criterion to plot.")
  )
  for (cs in cases) expect_error(plot(cs$h, type = cs$type), cs$msg, fixed = TRUE)
})
