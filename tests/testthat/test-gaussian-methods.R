# The Gaussian criteria "ridge.uni" and "demp" against plain references
# written from their definitions, and against fpc's mergenormals().

# Bhattacharyya's bound by its formula.
plain_bhat <- function(m1, s1, m2, s2) {
  s <- (s1 + s2) / 2
  d <- m1 - m2
  exp(-(drop(t(d) %*% solve(s, d)) / 8 + log(det(s) / sqrt(det(s1) * det(s2))) / 2))
}

# The number of modes of p1 N(m1, s1) + p2 N(m2, s2) along its ridgeline,
# on an even grid of 20,001 points written as the ridgeline is defined.
plain_modes <- function(p1, m1, s1, p2, m2, s2) {
  i1 <- solve(s1)
  i2 <- solve(s2)
  dens <- function(x, m, s) exp(-drop(t(x - m) %*% solve(s, x - m)) / 2) / sqrt(det(2 * pi * s))
  f <- vapply(seq(0, 1, length.out = 20001), function(a) {
    x <- solve((1 - a) * i1 + a * i2, (1 - a) * i1 %*% m1 + a * i2 %*% m2)
    p1 * dens(x, m1, s1) + p2 * dens(x, m2, s2)
  }, numeric(1))
  up <- c(TRUE, f[-1] > f[-length(f)])
  down <- c(f[-length(f)] >= f[-1], TRUE)
  sum(up & down)
}

plain_ridge_uni <- function(g, i, j) {
  s <- function(c) matrix(g$sigma[, , c], nrow(g$mean))
  b <- plain_bhat(g$mean[, i], s(i), g$mean[, j], s(j))
  one <- plain_modes(g$pro[[i]], g$mean[, i], s(i), g$pro[[j]], g$mean[, j], s(j)) == 1
  if (one) b else b - 1
}

# Hennig's DEMP: the posterior mass of j where i's posterior is at least j's,
# over N times j's proportion, the larger of the two ways round.
plain_demp <- function(g, i, j) {
  n <- nrow(g$z)
  one_way <- function(a, b) sum(g$z[g$z[, a] >= g$z[, b], b]) / (n * g$pro[[b]])
  max(one_way(i, j), one_way(j, i))
}

# The greedy merge of the plain criteria: the first largest pair by columns,
# the joined cluster its parts' pooled moments and summed posterior.
plain_merges <- function(g, value) {
  d <- nrow(g$mean)
  out <- numeric(0)
  while (length(g$pro) > 1) {
    k <- length(g$pro)
    best <- c(0, 0, -Inf)
    for (j in 2:k) for (i in 1:(j - 1)) {
      v <- value(g, i, j)
      if (v > best[[3]]) best <- c(i, j, v)
    }
    i <- best[[1]]
    j <- best[[2]]
    out <- c(out, best[[3]])
    p <- g$pro[c(i, j)]
    w <- p / sum(p)
    m <- g$mean[, i] * w[[1]] + g$mean[, j] * w[[2]]
    s <- w[[1]] * (g$sigma[, , i] + tcrossprod(g$mean[, i] - m)) +
      w[[2]] * (g$sigma[, , j] + tcrossprod(g$mean[, j] - m))
    g$pro[[i]] <- sum(p)
    g$mean[, i] <- m
    g$sigma[, , i] <- s
    g$z[, i] <- g$z[, i] + g$z[, j]
    g$pro <- g$pro[-j]
    g$mean <- g$mean[, -j, drop = FALSE]
    g$sigma <- g$sigma[, , -j, drop = FALSE]
    g$z <- g$z[, -j, drop = FALSE]
  }
  out
}

# Four 2-d Gaussians, two overlapping pairs far apart, and a posterior drawn
# from their densities at a few points.
small_fixture <- function() {
  mean <- matrix(c(0, 0, 1.2, 0.4, 9, 9, 10.5, 8), 2)
  sigma <- array(c(diag(2), diag(c(0.5, 1.5)), matrix(c(2, 0.6, 0.6, 1), 2), diag(2) * 0.7),
                 c(2, 2, 4))
  pro <- c(0.3, 0.2, 0.35, 0.15)
  x <- seeded(3, cbind(runif(60, -2, 12), runif(60, -2, 11)))
  dens <- vapply(1:4, function(j) {
    r <- chol(sigma[, , j])
    q <- colSums(backsolve(r, t(x) - mean[, j], transpose = TRUE)^2)
    pro[[j]] * exp(-q / 2) / prod(diag(r))
  }, numeric(nrow(x)))
  list(pro = pro, mean = mean, sigma = sigma, z = dens / rowSums(dens))
}

test_that("both new criteria are those of the plain definitions, pair by pair and merge by merge", {
  skip_if(under_valgrind(), "the plain references run in R, slowly under valgrind")
  g <- small_fixture()
  cases <- list(list(crit = "ridge.uni", value = plain_ridge_uni, tol = 1e-13),
                list(crit = "demp", value = plain_demp, tol = 1e-13))
  for (cs in cases) {
    m <- criterion_matrix(g, criterion = cs$crit)
    for (j in 2:4) for (i in 1:(j - 1)) {
      expect_equal(m[i, j], cs$value(g, i, j), tolerance = cs$tol, info = cs$crit)
      expect_identical(m[i, j], m[j, i])
    }
    h <- merge_hierarchy(g, criterion = cs$crit)
    expect_equal(h$merges$criterion, plain_merges(g, cs$value), tolerance = cs$tol,
                 info = cs$crit)
  }
  # the two overlapping pairs are unimodal, the pair of pairs is not: the
  # cutoff parts them
  h <- merge_hierarchy(g, criterion = "ridge.uni")
  expect_identical(suggest_k(h), 2L)
  expect_identical(unname(classify(h, 2)), unname(c(1L, 1L, 2L, 2L)[max.col(g$z, "first")]))
  # its tree stands at 1 - value, the multimodal merge above 1, and the
  # cutoff is a cut there too
  tree <- as.hclust(h)
  expect_identical(tree$height.scale, "criterion")
  expect_equal(tree$height, 1 - cummin(h$merges$criterion))
  expect_identical(unname(cutree(tree, h = 1)), c(1L, 1L, 2L, 2L))
})

test_that("DEMP counts an observation where the two posteriors tie both ways", {
  g <- list(pro = c(0.5, 0.5), mean = c(0, 1), sigma = c(1, 1),
            z = cbind(c(0.5, 1, 0), c(0.5, 0, 1)))
  # either way round: (0.5 + 0) / (3 * 0.5)
  expect_identical(criterion_matrix(g, criterion = "demp")[1, 2], 0.5 / 1.5)
})

test_that("the Gaussian \"demp\" is told apart from the posterior score and needs a posterior", {
  mix <- list(pro = c(0.5, 0.5), mean = c(0, 3), sigma = c(1, 1))
  expect_error(criterion_matrix(mix, criterion = "demp"),
               "`criterion = \"demp\"` for a Gaussian mixture needs the posterior", fixed = TRUE)
  expect_error(merge_hierarchy(mix, criterion = "demp"), "give the list a `z`", fixed = TRUE)
  expect_error(merge_hierarchy(faithful_posterior, criterion = "demp"),
               "`score = \"demp\"` for the weight-and-score DEMP", fixed = TRUE)
  expect_error(merge_hierarchy(mix, criterion = "dem"),
               "\"bhat\", \"ridge.ratio\", \"ridge.uni\", \"demp\"", fixed = TRUE)
  # the moments and the data rule give the same DEMP: it uses the posterior
  # and the summed proportions only
  g <- small_fixture()
  x <- seeded(3, cbind(runif(60, -2, 12), runif(60, -2, 11)))
  expect_identical(merge_hierarchy(g, criterion = "demp", merged = "data", data = x)$merges,
                   merge_hierarchy(g, criterion = "demp")$merges)
})

# fpc's mergenormals() re-estimates each merged cluster from the data and
# looks for modes on a grid of step 0.005. Its "ridge.uni", after the first
# merge, looks only at the pairs of the cluster just joined (the connection
# matrix is formed anew from those pairs alone), so it can stop with a
# unimodal pair left; kelvra merges while any pair is unimodal, and agrees
# with fpc wherever fpc's stop leaves no unimodal pair.
test_that("\"demp\" and \"ridge.uni\" give fpc's values and clusterings on mclust fits", {
  skip_if(under_valgrind(), "the fits and fpc run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  skip_if_not_installed("fpc")
  suppressPackageStartupMessages(library(mclust))
  same_partition <- function(a, b) identical(match(a, unique(a)), match(b, unique(b)))
  # the components' clusters at the cutoff, as fpc's mergedtonumbers
  grouping <- function(h) {
    lv <- h$levels[[suggest_k(h)]]
    out <- integer(h$n_components)
    for (c in seq_along(lv)) out[lv[[c]]] <- c
    out
  }
  data <- list(faithful = as.matrix(faithful), iris = as.matrix(iris[, 1:4]))
  for (nm in names(data)) for (model in c("VVV", "EEE", "VVI", "EII")) {
    x <- data[[nm]]
    fit <- mclust::Mclust(x, G = 6, modelNames = model, verbose = FALSE)
    info <- paste(nm, model)
    for (merged in c("moments", "data")) {
      h <- merge_hierarchy(fit, criterion = "demp", merged = merged)
      all_merges <- fpc::mergenormals(x, fit, method = "demp", numberstop = 1)
      expect_equal(h$merges$criterion, all_merges$valuemerged, tolerance = 1e-8, info = info)
      at_cutoff <- fpc::mergenormals(x, fit, method = "demp")
      expect_true(same_partition(grouping(h), at_cutoff$mergedtonumbers), info = info)
    }
    h <- merge_hierarchy(fit, criterion = "ridge.uni", merged = "data")
    fp <- fpc::mergenormals(x, fit, method = "ridge.uni")
    left <- fpc::ridgeline.diagnosis(fp$probs[fp$clusternumbers], fp$muarray[, fp$clusternumbers, drop = FALSE],
                                     fp$Sigmaarray[, , fp$clusternumbers, drop = FALSE],
                                     compute.ratio = FALSE, by = 0.005, ridgelineplot = "none")
    unimodal_left <- length(fp$clusternumbers) > 1 &&
      any(left$connection.matrix[upper.tri(left$connection.matrix)] == 1)
    if (unimodal_left) {
      expect_lt(suggest_k(h), length(fp$clusternumbers))
    } else {
      expect_true(same_partition(grouping(h), fp$mergedtonumbers), info = info)
    }
  }
})
