# Hard clusterings as Gaussian components, against plain references of the
# moments: identical to a loop in row order over each cluster's rows (the
# data rule's weighted estimate, plain_reestimated()), and equal within
# rounding to colMeans() and cov() * (n - 1) / n, which sum and divide in
# another order (colMeans() in long double, cov() centring first and
# dividing by n - 1).

components_fixtures <- function() {
  set.seed(7)
  two <- round(matrix(rnorm(60), 30), 1)
  two[1:4, 1] <- 0
  two[5:8, ] <- two[9:12, ]
  six <- matrix(rnorm(6 * 50), 50)
  three <- matrix(rnorm(3 * 40, sd = 1e3), 40)
  list(
    two_d_ties = list(x = two, labels = rep(c("b", "a", "c"), each = 10)),
    one_d_vector = list(x = c(1, 1, 2, 3, 5, 8, 13, 21, 0, -1), labels = rep(2:1, 5)),
    three_d_factor = list(x = three, labels = factor(rep(c("x", "y"), 20), levels = c("y", "x"))),
    six_d_generic = list(x = six, labels = rep(c(3L, 1L, 2L), length.out = 50))
  )
}

test_that("proportions, means and covariances are the plain moments of each cluster", {
  for (name in names(components_fixtures())) {
    case <- components_fixtures()[[name]]
    x <- as.matrix(case$x)
    g <- gaussian_components(case$x, case$labels)
    counts <- table(case$labels)
    expect_identical(unname(g$pro), as.vector(counts) / nrow(x), info = name)
    expect_identical(names(g$pro), names(counts), info = name)
    for (j in seq_along(g$pro)) {
      rows <- which(as.character(case$labels) == names(counts)[[j]])
      part <- x[rows, , drop = FALSE]
      plain <- plain_reestimated(part, matrix(1, length(rows), 1))
      info <- paste(name, "cluster", j)
      expect_identical(unname(g$mean[, j]), plain$mean, info = info)
      expect_identical(matrix(g$sigma[, , j], ncol(x)), plain$sigma, info = info)
      expect_equal(unname(g$mean[, j]), unname(colMeans(part)), tolerance = 1e-14, info = info)
      expect_equal(matrix(g$sigma[, , j], ncol(x)), unname(cov(part) * (length(rows) - 1) / length(rows)),
                   tolerance = 1e-12, info = info)
    }
    expect_true(all(g$ridge == 0), info = name)
    expect_identical(unname(g$z), unname(outer(as.character(case$labels), names(counts), "==") + 0),
                     info = name)
  }
})

test_that("singular covariances get the smallest ridge of the ladder, and merge", {
  set.seed(3)
  x <- rbind(matrix(rnorm(40), 20),           # a: 20 observations, regular
             c(5, 5),                          # b: one observation
             cbind(1:4, 2 * (1:4) + 1),       # c: four collinear ones
             cbind(c(0, 0, 0), c(-3, -2, -1)), # d: constant in the first variable
             cbind(0.7, 1:10))                 # e: constant, with a rounded variance
  labels <- rep(c("a", "b", "c", "d", "e"), c(20, 1, 4, 3, 10))
  g <- gaussian_components(x, labels)
  whole <- plain_reestimated(x, matrix(1, nrow(x), 1))$sigma
  expect_identical(unname(g$ridge_scale), diag(whole))
  expect_identical(g$ridge[["a"]], 0)
  expect_true(all(g$ridge[c("b", "c", "d", "e")] > 0))
  for (j in c("b", "c", "d", "e")) {
    rows <- which(labels == j)
    bare <- plain_reestimated(x[rows, , drop = FALSE], matrix(1, length(rows), 1))$sigma
    ridged <- bare
    diag(ridged) <- diag(bare) + g$ridge[[j]] * g$ridge_scale
    expect_identical(matrix(g$sigma[, , j], ncol(x)), ridged, info = j)
    expect_silent(chol(g$sigma[, , j]))
  }
  # one observation: the first rung, 1e-6 times the data's variances
  expect_identical(unname(g$sigma[, , "b"]), diag(1e-6 * diag(whole)))
  for (criterion in c("bhat", "ridge.ratio", "demp")) {
    h <- merge_hierarchy(g, criterion = criterion)
    expect_identical(h$components, c("a", "b", "c", "d", "e"))
    expect_length(h$merges$step, 4)
  }
  # a variable constant over all the data has the unit 1
  flat <- gaussian_components(cbind(x[, 1], 2), labels)
  expect_identical(unname(flat$ridge_scale[[2]]), 1)
})

test_that("a hierarchy of the components is the list's, and keeps the data for the data rules", {
  set.seed(11)
  x <- rbind(matrix(rnorm(60, 0), 30), matrix(rnorm(60, 3), 30), matrix(rnorm(60, 9), 30))
  km <- kmeans(x, centers = x[c(1, 31, 61, 2), ])
  g <- gaussian_components(x, km)
  expect_identical(unclass(g), unclass(gaussian_components(x, km$cluster)))
  plain <- list(pro = unname(g$pro), mean = unname(g$mean), sigma = unname(g$sigma),
                z = unname(g$z))
  for (criterion in c("bhat", "ridge.uni")) {
    expect_identical(merge_hierarchy(g, criterion = criterion)$merges,
                     merge_hierarchy(plain, criterion = criterion)$merges)
  }
  by_data <- merge_hierarchy(g, criterion = "bhat", merged = "data")
  expect_identical(by_data$merges,
                   merge_hierarchy(plain, criterion = "bhat", merged = "data", data = x)$merges)
  h <- merge_hierarchy(g, criterion = "ridge.ratio")
  expect_identical(suggest_k(h, rule = "dip.tantrum"),
                   suggest_k(merge_hierarchy(plain, criterion = "ridge.ratio"),
                             rule = "dip.tantrum", data = x))
  expect_output(print(g), "4 clusters of 90 observations in 2 dimensions")
})

test_that("labels order and name the components, whatever their type", {
  x <- matrix(c(1, 2, 4, 8, 16, 32), 6)
  cases <- list(
    character = list(labels = c("b", "B", "a", "b", "B", "a"), names = c("B", "a", "b")),
    numeric = list(labels = c(10, 2, 10, 2, 3, 3), names = c("2", "3", "10")),
    factor = list(labels = factor(c("u", "v", "u", "v", "u", "v"), levels = c("v", "w", "u")),
                  names = c("v", "u")),
    logical = list(labels = c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), names = c("FALSE", "TRUE"))
  )
  for (name in names(cases)) {
    g <- gaussian_components(x, cases[[name]]$labels)
    expect_identical(names(g$pro), cases[[name]]$names, info = name)
    expect_identical(colnames(g$z), cases[[name]]$names, info = name)
    member <- as.character(cases[[name]]$labels) == cases[[name]]$names[[1]]
    expect_identical(g$mean[[1]], plain_reestimated(x[member, , drop = FALSE],
                                                    matrix(1, sum(member), 1))$mean, info = name)
  }
})

test_that("bad input is refused by name, and a kmeans fit is pointed here", {
  x <- matrix(1:12 + 0.5, 6)
  bad <- list(
    list(x, c(1, 2, NA, 1, 2, 1), "`labels` must have no NA; element 3 is NA"),
    list(x, 1:5, "one label per row of `data` \\(6\\), not 5"),
    list(x, list(1, 2, 1, 2, 1, 2), "`labels` must be a vector"),
    list(replace(x, 2, NaN), rep(1:2, 3), "`data` must be a numeric matrix"),
    list(matrix(letters[1:12], 6), rep(1:2, 3), "`data` must be a numeric matrix"),
    list(data.frame(a = 1:6, b = letters[1:6]), rep(1:2, 3), "`data`")
  )
  for (case in bad) expect_error(gaussian_components(case[[1]], case[[2]]), case[[3]])
  km <- kmeans(matrix(c(1, 2, 3, 10, 11, 12), 6), centers = matrix(c(1, 10)))
  expect_error(merge_hierarchy(km), "gaussian_components\\(data, x\\)")
  expect_error(merge_hierarchy(km, criterion = "bhat"), "gaussian_components\\(data, x\\)")
  expect_error(bootstrap_hierarchy(merge_hierarchy(gaussian_components(x, rep(1:2, 3)),
                                                   criterion = "bhat"), B = 2),
               "a hard clustering")
})
