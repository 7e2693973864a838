# The Gaussian criteria against their plain definitions: the Bhattacharyya
# bound by its formula, the ridgeline ratio by brute force on a fine grid of
# the ridgeline written as defined.

ref_bhat <- function(m1, s1, m2, s2) {
  s <- (s1 + s2) / 2
  d <- m1 - m2
  dist <- drop(t(d) %*% solve(s, d)) / 8 + log(det(s) / sqrt(det(s1) * det(s2))) / 2
  exp(-dist)
}

# p1 N(m1, s1) + p2 N(m2, s2) at x; the inverses and normalising constants
# are given, so that a grid of points costs one solve each.
ref_density <- function(x, p1, m1, i1, c1, p2, m2, i2, c2) {
  dens <- function(m, i, c) c * exp(-drop(t(x - m) %*% i %*% (x - m)) / 2)
  p1 * dens(m1, i1, c1) + p2 * dens(m2, i2, c2)
}

ref_ridge <- function(p1, m1, s1, p2, m2, s2, n = 10000, per_decade = 1000) {
  i1 <- solve(s1)
  i2 <- solve(s2)
  c1 <- 1 / sqrt(det(2 * pi * s1))
  c2 <- 1 / sqrt(det(2 * pi * s2))
  # even steps, and geometric ones towards both ends, where a narrow
  # component's mode and the dip beside it are; not closer to the ends than
  # 1e-8, where the density is so flat that rounding makes bumps
  tail <- 10^-seq(0, 8, by = 1 / per_decade)
  alpha <- sort(unique(c(seq(0, 1, length.out = n + 1), tail, 1 - tail)))
  f <- vapply(alpha, function(a) {
    x <- solve((1 - a) * i1 + a * i2, (1 - a) * i1 %*% m1 + a * i2 %*% m2)
    ref_density(x, p1, m1, i1, c1, p2, m2, i2, c2)
  }, numeric(1))
  up <- c(TRUE, f[-1] > f[-length(f)])
  down <- c(f[-length(f)] >= f[-1], TRUE)
  modes <- which(up & down)
  if (length(modes) < 2) return(1)
  ends <- range(modes)
  min(f[ends[[1]]:ends[[2]]]) / min(f[ends])
}

as_mat <- function(x, d) matrix(x, d, d)

# pairs of Gaussians: (m1, s1, m2, s2, p1, p2)
rot <- function(t) matrix(c(cos(t), sin(t), -sin(t), cos(t)), 2)
pair_cases <- list(
  one_d_apart = list(m1 = 0, s1 = 1, m2 = 4, s2 = 0.5, p = c(0.6, 0.4)),
  one_d_close = list(m1 = 0, s1 = 1, m2 = 1.5, s2 = 1, p = c(0.5, 0.5)),
  one_d_far = list(m1 = 0, s1 = 1, m2 = 15, s2 = 2, p = c(0.3, 0.7)),
  spherical = list(m1 = c(0, 0), s1 = diag(2), m2 = c(3, 0), s2 = 2 * diag(2), p = c(0.5, 0.5)),
  diagonal = list(m1 = c(0, 0), s1 = diag(c(1, 4)), m2 = c(2.5, 1), s2 = diag(c(0.5, 1)),
                  p = c(0.7, 0.3)),
  full = list(m1 = c(0, 0), s1 = rot(0.5) %*% diag(c(3, 0.3)) %*% t(rot(0.5)), m2 = c(2, -1),
              s2 = rot(-0.3) %*% diag(c(1, 0.2)) %*% t(rot(-0.3)), p = c(0.4, 0.6)),
  nearly_equal = list(m1 = c(0, 0, 0), s1 = diag(3), m2 = c(0.1, 0, 0.05),
                      s2 = diag(c(1.05, 1, 0.95)), p = c(0.5, 0.5)),
  three_d_full = list(m1 = c(0, 0, 0),
                      s1 = matrix(c(2, 0.5, 0.3, 0.5, 1, 0.2, 0.3, 0.2, 1.5), 3),
                      m2 = c(3, 1, -2), s2 = matrix(c(1, -0.3, 0, -0.3, 0.8, 0.1, 0, 0.1, 0.6), 3),
                      p = c(0.45, 0.55)),
  narrow = list(m1 = c(0, 0), s1 = diag(2), m2 = c(1.2, 0.3), s2 = diag(c(1e-4, 4e-4)),
                p = c(0.9, 0.1)),
  wide = list(m1 = 0, s1 = 1e-3, m2 = 0.4, s2 = 30, p = c(0.02, 0.98)),
  # many rotations of the eigenproblem, eigenvalues far apart
  six_d_full = local({
    q <- qr.Q(qr(matrix(c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                          6, 4, 3, 3, 8, 3, 2, 7, 9, 5, 0, 2, 8, 8), 6)))
    list(m1 = rep(0, 6), s1 = diag(6), m2 = c(2, -1, 0.5, 0, 1, 3),
         s2 = q %*% diag(c(0.05, 0.1, 0.5, 1, 4, 10)) %*% t(q), p = c(0.5, 0.5))
  }),
  far_apart = list(m1 = c(0, 0), s1 = diag(2), m2 = c(12, 9), s2 = diag(c(2, 1)), p = c(0.5, 0.5))
)

pair_mixture <- function(cs) {
  d <- length(cs$m1)
  list(pro = cs$p, mean = matrix(c(cs$m1, cs$m2), d),
       sigma = array(c(cs$s1, cs$s2), c(d, d, 2)))
}

test_that("both criteria of a pair are those of the plain definitions", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  for (name in names(pair_cases)) {
    cs <- pair_cases[[name]]
    d <- length(cs$m1)
    s1 <- as_mat(cs$s1, d)
    s2 <- as_mat(cs$s2, d)
    mix <- pair_mixture(cs)
    bhat <- criterion_matrix(mix, criterion = "bhat")
    expect_equal(bhat[1, 2], ref_bhat(cs$m1, s1, cs$m2, s2), tolerance = 1e-12, info = name)
    expect_identical(bhat[1, 2], bhat[2, 1], info = name)
    ridge <- criterion_matrix(mix, criterion = "ridge.ratio")
    want <- ref_ridge(cs$p[[1]], cs$m1, s1, cs$p[[2]], cs$m2, s2)
    expect_equal(ridge[1, 2], want, tolerance = 1e-6, info = name)
    expect_equal(unname(diag(ridge)), c(1, 1), info = name)
  }
})

test_that("the ridgeline ratio is 1 for one mode and between 0 and 1 for two", {
  close <- criterion_matrix(pair_mixture(pair_cases$one_d_close), criterion = "ridge.ratio")
  expect_identical(close[1, 2], 1)
  apart <- criterion_matrix(pair_mixture(pair_cases$spherical), criterion = "ridge.ratio")
  expect_gt(apart[1, 2], 0)
  expect_lt(apart[1, 2], 1)
})

# A plain greedy merge on the reference criteria, parameters moment-matched.
ref_merges <- function(mix, crit) {
  d <- nrow(as.matrix(mix$mean))
  comps <- lapply(seq_along(mix$pro), function(j) {
    list(p = mix$pro[[j]], m = as.matrix(mix$mean)[, j], s = as_mat(mix$sigma[, , j], d))
  })
  value <- function(a, b) {
    if (crit == "bhat") ref_bhat(a$m, a$s, b$m, b$s) else ref_ridge(a$p, a$m, a$s, b$p, b$m, b$s, 4000)
  }
  out <- NULL
  while (length(comps) > 1) {
    k <- length(comps)
    best <- c(0, 0, -Inf)
    for (a in 1:(k - 1)) for (b in (a + 1):k) {
      v <- value(comps[[a]], comps[[b]])
      if (v > best[[3]]) best <- c(a, b, v)
    }
    a <- comps[[best[[1]]]]
    b <- comps[[best[[2]]]]
    p <- a$p + b$p
    m <- (a$p * a$m + b$p * b$m) / p
    s <- (a$p * (a$s + tcrossprod(a$m - m)) + b$p * (b$s + tcrossprod(b$m - m))) / p
    comps[[best[[1]]]] <- list(p = p, m = m, s = s)
    comps[[best[[2]]]] <- NULL
    out <- rbind(out, best)
  }
  out
}

test_that("the hierarchy joins the pairs the plain greedy merge joins", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  mixes <- list(
    plane = list(pro = c(0.2, 0.3, 0.1, 0.25, 0.15),
                 mean = matrix(c(0, 0, 1.5, 0.5, 6, 6, 7, 5.5, 3, 10), 2),
                 sigma = array(c(diag(2), diag(c(1, 0.5)), 2 * diag(2), matrix(c(1, 0.4, 0.4, 1), 2),
                                 diag(c(3, 0.5))), c(2, 2, 5))),
    line = list(pro = c(0.3, 0.3, 0.2, 0.2), mean = c(0, 1, 5, 12), sigma = c(1, 0.5, 2, 1))
  )
  for (name in names(mixes)) for (crit in c("bhat", "ridge.ratio")) {
    h <- merge_hierarchy(mixes[[name]], criterion = crit)
    want <- ref_merges(h$gaussian, crit)
    m <- h$merges
    info <- paste(name, crit)
    expect_identical(m$first, as.integer(want[, 1]), info = info)
    expect_identical(m$second, as.integer(want[, 2]), info = info)
    expect_equal(m$criterion, unname(want[, 3]), tolerance = 1e-6, info = info)
  }
})

# Parameters that are plain doubles and pass are checked in one native
# pass; the rest go through R's checks, which convert them. Either way the
# result, and the symmetry bound, must be the same.
test_that("parameters that need converting give what their doubles give, at the same bounds", {
  base <- list(pro = c(0.5, 0.3, 0.2), mean = matrix(c(0, 0, 3, 1, 6, 6), 2),
               sigma = array(c(2, 1, 1, 2), c(2, 2, 3)))
  want <- merge_hierarchy(base, criterion = "bhat")
  converted <- list(
    named_pro = list(pro = c(a = 0.5, b = 0.3, c = 0.2)),
    integer_mean = list(mean = matrix(c(0L, 0L, 3L, 1L, 6L, 6L), 2)),
    integer_sigma = list(sigma = array(c(2L, 1L, 1L, 2L), c(2, 2, 3)))
  )
  for (nm in names(converted)) {
    h <- merge_hierarchy(modifyList(base, converted[[nm]]), criterion = "bhat")
    expect_identical(h$merges, want$merges, info = nm)
    expect_identical(h$gaussian, want$gaussian, info = nm)
  }
  # a cell within 1e-10 of its own size of its mirror is symmetric
  near <- base
  near$sigma[1, 2, 2] <- 1 + 5e-11
  expect_silent(merge_hierarchy(near, criterion = "bhat"))
  near$sigma[1, 2, 2] <- 1 + 2e-10
  expect_error(merge_hierarchy(near, criterion = "bhat"), "component 2 must be symmetric",
               fixed = TRUE)
  # cells that are not finite, off the diagonal too (NaN there once failed
  # with "missing value where TRUE/FALSE needed"), and integer cells that
  # need converting first
  cases <- list(
    list(cell = c(1, 2, 1), value = NaN, component = 1),
    list(cell = c(2, 1, 3), value = Inf, component = 3),
    list(cell = c(2, 2, 2), value = NA, component = 2),
    list(cell = c(1, 2, 3), value = 1 + 1e-6, component = 3)
  )
  for (cs in cases) {
    bad <- base
    bad$sigma[cs$cell[[1]], cs$cell[[2]], cs$cell[[3]]] <- cs$value
    message <- sprintf("`x$sigma`: the covariance matrix of component %d must be symmetric and finite.",
                       cs$component)
    expect_error(merge_hierarchy(bad, criterion = "bhat"), message, fixed = TRUE,
                 info = deparse(cs))
    bad$pro <- c(a = 0.5, b = 0.3, c = 0.2)
    expect_error(merge_hierarchy(bad, criterion = "bhat"), message, fixed = TRUE,
                 info = deparse(cs))
  }
})

test_that("each merge's value is the criterion of that level's merged Gaussians", {
  mix <- list(pro = c(0.2, 0.3, 0.1, 0.25, 0.15), mean = c(0, 1, 5, 12, 6.5),
              sigma = c(1, 0.5, 2, 1, 3))
  for (crit in c("bhat", "ridge.ratio")) {
    h <- merge_hierarchy(mix, criterion = crit)
    for (j in seq_len(nrow(h$merges))) {
      m <- h$merges[j, ]
      g <- kelvra:::merged_gaussians(h, m$clusters)
      value <- criterion_matrix(g, criterion = crit)[m$first, m$second]
      expect_identical(value, m$criterion, info = paste(crit, j))
    }
  }
})

# mclust's z and parameters are one EM half-step apart: they agree to its
# convergence tolerance, not to rounding.
test_that("merged Gaussians are the moments of the merged posterior on the data", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  fit <- mclust::Mclust(faithful, G = 4, modelNames = "VVV", verbose = FALSE,
                        control = mclust::emControl(tol = c(1e-10, sqrt(.Machine$double.eps))))
  h <- merge_hierarchy(fit, criterion = "bhat")
  x <- as.matrix(faithful)
  for (k in 1:3) {
    g <- kelvra:::merged_gaussians(h, k)
    z <- merged_posterior(h, k)
    for (j in seq_len(k)) {
      w <- z[, j] / sum(z[, j])
      mean <- colSums(w * x)
      dev <- sweep(x, 2, mean)
      expect_equal(g$pro[[j]], mean(z[, j]), tolerance = 1e-4)
      expect_equal(g$mean[, j], unname(mean), tolerance = 1e-4)
      expect_equal(g$sigma[, , j], unname(crossprod(dev * w, dev)), tolerance = 1e-4)
    }
  }
})

test_that("fits of mclust and mixtools give their components' parameters", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  models <- c("EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE", "VEE", "EVE", "VVE", "EEV",
              "VEV", "EVV", "VVV")
  for (model in models) {
    fit <- mclust::Mclust(faithful, G = 3, modelNames = model, verbose = FALSE)
    h <- merge_hierarchy(fit, criterion = "ridge.ratio")
    expect_identical(h$gaussian$sigma, fit$parameters$variance$sigma, info = model)
    expect_identical(h$posterior, fit$z, info = model)
  }
  for (model in c("E", "V")) {
    fit <- mclust::Mclust(faithful$waiting, G = 3, modelNames = model, verbose = FALSE)
    h <- merge_hierarchy(fit, criterion = "bhat")
    want <- rep_len(fit$parameters$variance$sigmasq, 3)
    expect_equal(as.vector(h$gaussian$sigma), want, info = model)
    expect_equal(as.vector(h$gaussian$mean), unname(fit$parameters$mean), info = model)
  }
  for (kind in c("normalmixEM", "mvnormalmixEM")) {
    f <- fitters[[kind]]()$fit
    h <- merge_hierarchy(f, criterion = "bhat")
    expect_equal(h$gaussian$pro, f$lambda, info = kind)
    s1 <- if (kind == "normalmixEM") f$sigma[[1]]^2 else f$sigma[[1]]
    expect_equal(h$gaussian$sigma[, , 1], s1, ignore_attr = TRUE, info = kind)
  }
})

test_that("a Gaussian hierarchy works with the hierarchy's tools", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  made <- fitters$mclust()
  h <- merge_hierarchy(made$fit, criterion = "ridge.ratio")
  expect_s3_class(h, "kelvra_hierarchy")
  expect_output(print(h), "Gaussian criterion \"ridge.ratio\"")
  expect_identical(stats::cutree(as.hclust(h), 2), cut_hierarchy(h, 2))
  expect_identical(unname(classify(h, 2)), max.col(merged_posterior(h, 2), ties.method = "first"))
  new <- predict(h, newdata = made$newdata, k = 2, type = "posterior")
  expect_equal(unname(new), unname(kelvra:::merge_posterior(h, made$predicted, 2)))
  plain <- merge_hierarchy(unclass(h$gaussian)[c("pro", "mean", "sigma")], criterion = "ridge.ratio")
  expect_identical(plain$merges, h$merges)
  expect_equal(unname(predict(plain, newdata = made$newdata, k = 2, type = "posterior")),
               unname(new), tolerance = 1e-10)
  expect_error(merged_posterior(plain, 2), "keep a posterior")
  # each plot draws this hierarchy's own: its merges' values, its leaves,
  # its observations
  ops <- drawn(expect_invisible(plot(h, type = "criterion")))
  expect_identical(calls_to(ops, "C_plotXY")[[1]][[1]]$y, h$merges$criterion)
  ops <- drawn(expect_invisible(plot(h, type = "tree")))
  expect_true(all(h$components %in% unlist(lapply(calls_to(ops, "C_text"), `[[`, 2))))
  ops <- drawn(expect_invisible(plot(h, type = "data")))
  n <- nrow(made$fit$data)
  expect_true(any(vapply(calls_to(ops, "C_plotXY"), function(a) length(a[[1]]$x) == n, TRUE)))
})

# merges 3 and 4 of its "bhat" hierarchy: the later one has the larger value
inverted_mixture <- list(pro = rep(0.2, 5), mean = c(3.18, 4.11, 2.3, 5.73, 0.71),
                         sigma = c(0.31, 1.61, 1.82, 2.55, 2.03))

test_that("the tree stands at 1 - value, never lower, and cuts as the cutoff rule", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  fit <- fitters$mclust()$fit
  hierarchies <- list(
    bhat = merge_hierarchy(fit, criterion = "bhat"),
    ridge = merge_hierarchy(fit, criterion = "ridge.ratio"),
    inverted = merge_hierarchy(inverted_mixture, criterion = "bhat")
  )
  crit <- hierarchies$inverted$merges$criterion
  expect_true(crit[[4]] > crit[[3]])
  for (name in names(hierarchies)) {
    h <- hierarchies[[name]]
    tree <- as.hclust(h)
    value <- h$merges$criterion
    expect_identical(tree$height.scale, "criterion", info = name)
    expect_identical(tree$height, 1 - cummin(value), info = name)
    expect_false(is.unsorted(tree$height), info = name)
    n <- h$n_components
    for (at in c(0, (tree$height[-1] + tree$height[-(n - 1)]) / 2, 1)) {
      k <- n - sum(tree$height <= at)
      expect_identical(stats::cutree(tree, h = at), cut_hierarchy(h, k), info = name)
    }
    cutoff <- kelvra:::gaussian_cutoffs[[h$criterion]]
    expect_identical(stats::cutree(tree, h = 1 - cutoff), cut_hierarchy(h, suggest_k(h)),
                     info = name)
    expect_identical(as.hclust(h, height = "step")$height, as.double(seq_len(n - 1)), info = name)
  }
  # the inverted merge's value is drawn with the others
  ops <- drawn(expect_invisible(plot(hierarchies$inverted)))
  texts <- unlist(lapply(calls_to(ops, "C_text"), `[[`, 2))
  expect_true(all(formatC(crit, digits = 3, format = "g") %in% texts))
})

test_that("replicates refit the mixture and merge it again, the same under every plan", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  skip_if_not_installed("future")
  fit <- fitters$mclust()$fit
  for (criterion in c("bhat", "ridge.ratio")) {
    h <- merge_hierarchy(fit, criterion = criterion)
    b <- under_plan(future::sequential, seeded(4, bootstrap_hierarchy(h, B = 6)))
    expect_true(b$refit, info = criterion)
    expect_identical(b$built + b$failed, 6L, info = criterion)
    expect_true(b$built > 0, info = criterion)
    parallel <- under_plan(future::multisession, seeded(4, bootstrap_hierarchy(h, B = 6)),
                           workers = 2)
    expect_identical(parallel, b, info = criterion)
    expect_match(capture.output(print(b)), "each a refit of the mixture", all = FALSE)
  }
  one_d <- mclust::Mclust(fit_train$waiting, G = 3, modelNames = "V", verbose = FALSE)
  b <- seeded(5, bootstrap_hierarchy(merge_hierarchy(one_d, criterion = "bhat"), B = 3))
  expect_identical(b$built, 3L)
})

test_that("a replicate is the Gaussian hierarchy of mclust's refit on its resample", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  fit <- fitters$mclust()$fit
  n <- nrow(fit$data)
  for (criterion in c("bhat", "ridge.ratio")) {
    h <- merge_hierarchy(fit, criterion = criterion)
    key <- function(members) paste(members, collapse = " ")
    formed <- vapply(formed_clusters(h), key, "")
    for (seed in 1:3) {
      set.seed(seed)
      got <- bootstrap_replicate(seed, lean_hierarchy(h), 1L, function() NULL,
                                 mixture_refitter(fit))
      set.seed(seed)
      rows <- sample.int(n, n, replace = TRUE)
      r <- mclust::meVVV(fit$data[rows, ], z = fit$z[rows, ], warn = FALSE)
      g <- merge_hierarchy(list(pro = r$parameters$pro, mean = r$parameters$mean,
                                sigma = r$parameters$variance$sigma, z = r$z),
                           criterion = criterion)
      clusters <- vapply(unlist(g$levels, recursive = FALSE), key, "")
      info <- paste(criterion, seed)
      expect_identical(got$formed, formed %in% clusters, info = info)
      expect_identical(got$agree, mapply(identical, g$levels, h$levels, USE.NAMES = FALSE),
                       info = info)
      expect_identical(got$suggested, suggest_k(g), info = info)
    }
  }
})

test_that("a Gaussian hierarchy without data to refit is refused, and failed refits count", {
  mix <- list(pro = c(0.5, 0.5), mean = c(0, 3), sigma = c(1, 1))
  h <- merge_hierarchy(mix, criterion = "bhat")
  expect_error(bootstrap_hierarchy(h, B = 2),
               "`h` must be built from an Mclust fit whose data are at hand, for its replicates refit the mixture to resampled observations; it was built from a list of parameters, which has no data.",
               fixed = TRUE)
  fit <- fitters$mclust()$fit
  ridge <- merge_hierarchy(fit, criterion = "ridge.ratio")
  expect_error(bootstrap_hierarchy(ridge, B = 2, refit = FALSE),
               "`refit` must be TRUE for a hierarchy of the Gaussian criterion \"ridge.ratio\"",
               fixed = TRUE)
  expect_error(bootstrap_hierarchy(ridge, B = 2, refit = NA), "`refit` must be TRUE or FALSE")
  mixem <- merge_hierarchy(fitters$normalmixEM()$fit, criterion = "bhat")
  expect_error(bootstrap_hierarchy(mixem, B = 2), "a mixEM fit, which kelvra does not refit")
  broken <- ridge
  broken$fit$modelName <- "XYZ"
  expect_warning(b <- seeded(2, bootstrap_hierarchy(broken, B = 3)), "None of the 3 replicates")
  expect_identical(c(b$built, b$failed), c(0L, 3L))
  expect_true(all(nzchar(b$failures$message)))
})

test_that("the cutoff rule stops at the first merge below the cutoff", {
  mix <- list(pro = c(0.25, 0.25, 0.25, 0.25), mean = c(0, 0.5, 4, 20), sigma = c(1, 1, 1, 1))
  h <- merge_hierarchy(mix, criterion = "bhat")
  crit <- h$merges$criterion # decreasing here: 3 merges
  expect_true(all(diff(crit) < 0))
  cases <- list(
    list(cutoff = crit[[1]] + 1e-9, k = 4L),
    list(cutoff = crit[[1]], k = 3L),
    list(cutoff = (crit[[2]] + crit[[3]]) / 2, k = 2L),
    list(cutoff = 0, k = 1L)
  )
  for (cs in cases) {
    expect_identical(suggest_k(h, "cutoff", cs$cutoff), cs$k, info = cs$cutoff)
  }
  expect_identical(suggest_k(h), suggest_k(h, "cutoff", 0.1))
  ridge <- merge_hierarchy(mix, criterion = "ridge.ratio")
  expect_identical(suggest_k(ridge), suggest_k(ridge, "cutoff", 0.2))
  expect_identical(suggest_k(h, "elbow"), kelvra:::suggest_k(h, rule = "elbow"))
  post <- merge_hierarchy(faithful_posterior)
  expect_identical(suggest_k(post), suggest_k(post, "elbow"))
  expect_error(suggest_k(post, "cutoff"), "`cutoff` must be given")
  expect_identical(suggest_k(post, "cutoff", -Inf), 1L)
})

test_that("errors say what must hold", {
  mix <- list(pro = c(0.5, 0.5), mean = c(0, 3), sigma = c(1, 1))
  bad_sigma <- list(pro = c(0.5, 0.5), mean = matrix(0, 2, 2),
                    sigma = array(c(diag(2), matrix(c(1, 2, 2, 1), 2)), c(2, 2, 2)))
  skewed <- list(pro = 1, mean = c(0, 0), sigma = array(c(1, 0.5, 0, 1), c(2, 2, 1)))
  flat <- list(pro = c(0.5, 0.5), mean = matrix(numeric(0), 0, 2), sigma = array(numeric(0), c(0, 0, 2)))
  cases <- list(
    list(quote(merge_hierarchy(mix, "prop", criterion = "bhat")), "not both"),
    list(quote(criterion_matrix(mix, score = "demp", criterion = "bhat")), "not both"),
    list(quote(merge_hierarchy(mix, criterion = "ridge")), "\"bhat\", \"ridge.ratio\""),
    list(quote(merge_hierarchy(faithful_posterior, criterion = "bhat")),
         "must be a Gaussian mixture.*; it is a"),
    list(quote(merge_hierarchy(list(pro = 1), criterion = "bhat")), "a list of length 1"),
    list(quote(merge_hierarchy(bad_sigma, criterion = "bhat")), "component 2 must be positive definite"),
    list(quote(merge_hierarchy(list(pro = c(0.5, 0.5), mean = 1:3, sigma = 1), criterion = "bhat")),
         "one mean per proportion"),
    list(quote(criterion_matrix(skewed, criterion = "ridge.ratio")), "component 1 must be symmetric"),
    list(quote(criterion_matrix(flat, criterion = "ridge.ratio")), "at least one dimension"),
    list(quote(criterion_matrix(flat, criterion = "bhat")), "at least one dimension"),
    list(quote(suggest_k(merge_hierarchy(mix, criterion = "bhat"), "cutoff", "a")), "single number")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("a noise component is kept apart, and said so", {
  skip_if(under_valgrind(), "the plain reference and the fits run in R, slowly under valgrind")
  case <- noisy_faithful(3, "VVV")
  x <- case$x
  fit <- case$fit
  expect_message(h <- merge_hierarchy(fit, criterion = "bhat"), "noise component")
  expect_identical(h$n_components, 3L)
  expect_identical(h$posterior, fit$z[, 1:3])
  # the noise column kelvra set apart is no fault of the fit's: no warning
  expect_silent(new <- predict(h, newdata = x[1:5, ], k = 2, type = "posterior"))
  expect_identical(ncol(new), 2L)
})

test_that("a fit without Gaussian components is refused by name", {
  skip_if_not_installed("flexmix")
  fit <- fitters$flexmix()$fit
  expect_error(merge_hierarchy(fit, criterion = "bhat"), "it is an object of class \"flexmix\"")
  em <- structure(list(lambda = c(0.5, 0.5), ft = "regmixEM"), class = "mixEM")
  expect_error(merge_hierarchy(em, criterion = "bhat"), "kind \"regmixEM\", which has no Gaussian")
})

test_that("the entry point takes only the criteria it knows, and shapes that fit", {
  entry <- function(criterion, mean = c(0, 3), sigma = c(1, 1), mode = "matrix") {
    call_entry("gaussian", c(0.5, 0.5), mean, sigma, criterion, mode, FALSE)
  }
  cases <- list(
    list(criterion = "ridge", msg = "unknown Gaussian criterion \"ridge\"; expected one of \"bhat\", \"ridge.ratio\""),
    list(criterion = "Bhat", msg = "unknown Gaussian criterion \"Bhat\""),
    list(criterion = NA_character_, msg = "unknown Gaussian criterion NA;"),
    list(criterion = "bhat", mean = 1:3, msg = "the means and covariances do not fit the proportions"),
    list(criterion = "bhat", sigma = 1, msg = "the means and covariances do not fit the proportions")
  )
  for (cs in cases) {
    args <- cs[setdiff(names(cs), "msg")]
    expect_error(do.call(entry, args), cs$msg, fixed = TRUE, info = cs$msg)
  }
  # the names it knows give what the R functions give
  expect_identical(entry("ridge.ratio", mode = "merges")$b, 1L)
  expect_identical(dim(entry("bhat")), c(2L, 2L))
})

test_that("the ridgeline ratio is right at extreme variance ratios, and refused past its bound", {
  # a spike at 3 beside a unit normal at 0: the lowest density along the
  # ridge is the normal's at 3, so the ratio is exp(-4.5) once the spike's
  # width (the root of its variance) is below the tolerance
  for (v in c(1e-20, 1e-30, 1e-100, 1e-250)) {
    for (sigma in list(c(1, v), c(v, 1))) {
      mix <- list(pro = c(0.5, 0.5), mean = if (sigma[[1]] == 1) c(0, 3) else c(3, 0), sigma = sigma)
      expect_equal(criterion_matrix(mix, criterion = "ridge.ratio")[1, 2], exp(-4.5),
                   tolerance = 1e-7, info = format(v))
    }
  }
  # the wide twin: narrow at 0, flat and low elsewhere, so a single mode
  wide <- list(pro = c(0.5, 0.5), mean = c(0, 3), sigma = c(1, 1e30))
  expect_identical(criterion_matrix(wide, criterion = "ridge.ratio")[1, 2], 1)
  beyond <- list(list(pro = c(0.5, 0.5), mean = c(0, 3), sigma = c(1, 1e-310)),
                 list(pro = c(0.5, 0.5), mean = matrix(c(0, 0, 3, 3), 2),
                      sigma = array(c(1, 0, 0, 1, 1e-12, 0, 0, 1e12), c(2, 2, 2))))
  for (mix in beyond) {
    expect_error(criterion_matrix(mix, criterion = "ridge.ratio"),
                 "within a factor of 1e280 of each other, and not more than 1e10 apart both ways")
  }
})

test_that("overflow is named, and every message names the argument at fault", {
  cases <- list(
    list(list(pro = c(1e308, 1e308, 1), mean = c(0, 0.1, 3), sigma = c(1, 1, 1)),
         "Merging components 1, 2 overflows"),
    list(list(pro = NULL, mean = c(0, 3), sigma = c(1, 1)), "`x$pro` must be a numeric vector"),
    list(list(pro = c(0.5, -1), mean = c(0, 3), sigma = c(1, 1)), "`x$pro` must hold the proportions of the components, finite positive numbers; element 2 is -1"),
    list(list(pro = c(0.5, 0.5), mean = c(0, NA), sigma = c(1, 1)), "`x$mean` must hold the means"),
    list(faithful_posterior, "it is a 272 x 7 matrix, and a matrix of posterior probabilities is merged without `criterion`")
  )
  for (cs in cases) {
    expect_error(merge_hierarchy(cs[[1]], criterion = "bhat"), cs[[2]], fixed = TRUE, info = cs[[2]])
  }
  expect_no_match(tryCatch(merge_hierarchy(cases[[1]][[1]], criterion = "bhat"),
                           error = conditionMessage), "positive definite")
})

test_that("ties among Gaussian pairs go to the first by columns, as fpc breaks them", {
  # two tight pairs far apart: (1, 4) and (2, 3) both have ratio 1; by rows
  # (1, 4) would come first, by columns (2, 3) does
  tied_pairs <- list(pro = rep(0.25, 4), mean = c(0, 10, 10.5, 0.5), sigma = rep(1, 4))
  m <- merge_hierarchy(tied_pairs, criterion = "ridge.ratio")$merges
  expect_identical(c(m$first[[1]], m$second[[1]]), c(2L, 3L))
  expect_identical(m$criterion[1:2], c(1, 1))
  expect_identical(c(m$first[[2]], m$second[[2]]), c(1L, 3L))
})

# The greedy merge on the core's own criteria of each level's moment-matched
# clusters, the first largest by columns of the upper triangle (NaN never
# wins): the hierarchy's bookkeeping, cached best partners and all, must
# give exactly these merges and values.
level_merges <- function(g, crit) {
  clusters <- as.list(seq_along(g$pro))
  out <- NULL
  while (length(clusters) > 1) {
    m <- call_entry("gaussian_moments", g$pro, g$mean, g$sigma, clusters)
    v <- criterion_matrix(list(pro = m$pro, mean = m$mean, sigma = m$sigma, z = NULL),
                          criterion = crit, progress = FALSE)
    v[lower.tri(v, diag = TRUE)] <- NA
    best <- unname(which(v == max(v, na.rm = TRUE), arr.ind = TRUE)[1, ])
    out <- rbind(out, data.frame(first = best[[1]], second = best[[2]],
                                 criterion = v[best[[1]], best[[2]]]))
    clusters[[best[[1]]]] <- sort(c(clusters[[best[[1]]]], clusters[[best[[2]]]]))
    clusters[[best[[2]]]] <- NULL
  }
  out
}

test_that("the hierarchy's merges under ties are the greedy merge's on its own criteria, on any thread count", {
  skip_if(under_valgrind(), "the level-by-level reference runs in R, slowly under valgrind")
  grid <- as.matrix(expand.grid(0:3, 0:2))
  cases <- list(
    # equal spacing and variances: neighbours tie exactly, level after level
    lattice = list(pro = rep(1 / 8, 8), mean = 0:7, sigma = rep(1, 8)),
    # groups far apart: "bhat" across groups underflows to 0, a tie of all
    # the last levels' pairs
    apart = list(pro = rep(1 / 6, 6), mean = c(0, 1, 1e4, 1e4 + 1, 2e4, 2e4 + 1),
                 sigma = rep(1, 6)),
    # a single mode gives "ridge.ratio" exactly 1: after (2, 3) join, the
    # joined cluster ties 4's kept partner 1, which it follows and so must
    # not take 4 from it
    joined_tie = list(pro = rep(0.25, 4), mean = c(0, 3, 3.3, 1.5), sigma = rep(1, 4)),
    # a plane grid, equal covariances: ties in both directions
    grid = list(pro = rep(1 / 12, 12), mean = t(grid), sigma = array(diag(2), c(2, 2, 12))),
    # no ties, many levels: partners taken by merges and found again
    scattered = local({
      set.seed(7)
      k <- 24
      list(pro = rep(1 / k, k), mean = matrix(round(runif(2 * k, 0, 20), 1), 2),
           sigma = array(diag(c(1, 0.5)), c(2, 2, k)))
    })
  )
  for (name in names(cases)) for (crit in c("bhat", "ridge.ratio", "ridge.uni")) {
    info <- paste(name, crit)
    h <- merge_hierarchy(cases[[name]], criterion = crit, threads = 1, progress = FALSE)
    want <- level_merges(h$gaussian, crit)
    k <- nrow(want)
    expect_identical(h$merges$first[1:k], as.integer(want$first), info = info)
    expect_identical(h$merges$second[1:k], as.integer(want$second), info = info)
    expect_identical(h$merges$criterion[1:k], want$criterion, info = info)
    expect_identical(merge_hierarchy(cases[[name]], criterion = crit, threads = 3,
                                     progress = FALSE)$merges, h$merges, info = info)
  }
})

test_that("the table and the merges are the same on one thread and on three", {
  skip_if(under_valgrind(), "many pairs, slowly under valgrind")
  set.seed(11)
  k <- 60
  mix <- list(pro = rep(1 / k, k), mean = matrix(round(rnorm(3 * k, sd = 4), 1), 3),
              sigma = array(diag(3), c(3, 3, k)))
  for (crit in c("bhat", "ridge.ratio")) {
    expect_identical(criterion_matrix(mix, criterion = crit, threads = 3, progress = FALSE),
                     criterion_matrix(mix, criterion = crit, threads = 1, progress = FALSE),
                     info = crit)
    expect_identical(merge_hierarchy(mix, criterion = crit, threads = 3, progress = FALSE)$merges,
                     merge_hierarchy(mix, criterion = crit, threads = 1, progress = FALSE)$merges,
                     info = crit)
  }
})

# fpc's mergenormals() re-estimates each merged cluster from the data, its
# ridgeline on a grid of step 0.005: "bhat" agrees to rounding, "ridge.ratio"
# to fpc's grid.
test_that("merged = \"data\" gives fpc's values and clusterings on mclust fits", {
  skip_if(under_valgrind(), "the fits and fpc run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  skip_if_not_installed("fpc")
  suppressPackageStartupMessages(library(mclust))
  x <- as.matrix(faithful)
  same_partition <- function(a, b) {
    identical(match(a, unique(a)), match(b, unique(b)))
  }
  for (model in c("VVV", "EEE", "VVI", "EII")) {
    fit <- mclust::Mclust(x, G = 6, modelNames = model, verbose = FALSE)
    for (crit in c("bhat", "ridge.ratio")) {
      info <- paste(model, crit)
      h <- merge_hierarchy(fit, criterion = crit, merged = "data")
      all_merges <- fpc::mergenormals(x, fit, method = crit, numberstop = 1)
      at_cutoff <- fpc::mergenormals(x, fit, method = crit)
      if (crit == "bhat") {
        expect_equal(h$merges$criterion, all_merges$valuemerged, tolerance = 1e-8, info = info)
      } else {
        expect_lt(max(abs(h$merges$criterion - all_merges$valuemerged)), 0.01)
      }
      expect_true(same_partition(unname(classify(h)), at_cutoff$clustering), info = info)
    }
  }
})

# fpc carries mclust's classification through the merges; the largest
# merged posterior parts from it where an observation's best component sits
# in its second-best cluster (acidity's observation 137 here).
test_that("classify(by = \"components\") gives fpc's clustering where the largest merged posterior does not", {
  skip_if(under_valgrind(), "the fit and fpc run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  skip_if_not_installed("fpc")
  data(acidity, package = "mclust", envir = environment())
  set.seed(1)
  fit <- mclust::Mclust(acidity, G = 12, modelNames = "V", verbose = FALSE)
  h <- merge_hierarchy(fit, criterion = "bhat", merged = "data")
  theirs <- fpc::mergenormals(acidity, fit, method = "bhat")
  k <- suggest_k(h)
  expect_identical(k, length(theirs$clusternumbers))
  same_partition <- function(a, b) identical(match(a, unique(a)), match(b, unique(b)))
  expect_true(same_partition(unname(classify(h, k, by = "components")), theirs$clustering))
  expect_false(same_partition(unname(classify(h, k)), theirs$clustering))
  # the fit's prediction of its own data gives the same classes
  expect_identical(unname(predict(h, newdata = acidity, k = k, by = "components")),
                   unname(classify(h, k, by = "components")))
})

# fpc reads a noise fit's noise column first and moves it last; mclust keeps
# it last already, so fpc's Gaussians take their neighbours' posteriors.
# With the column put first for fpc the two agree, the noise classified 0.
test_that("merged = \"data\" on a noise fit gives fpc's values and clusterings", {
  skip_if(under_valgrind(), "the fits and fpc run in R, slowly under valgrind")
  skip_if_not_installed("fpc")
  case <- noisy_faithful(5, "EEE")
  x <- case$x
  fit <- case$fit
  noise_first <- fit
  noise_first$z <- fit$z[, c(6, 1:5)]
  noise_first$parameters$pro <- fit$parameters$pro[c(6, 1:5)]
  for (crit in c("bhat", "ridge.ratio")) {
    h <- suppressMessages(merge_hierarchy(fit, criterion = crit, merged = "data"))
    all_merges <- fpc::mergenormals(x, noise_first, method = crit, numberstop = 1)
    at_cutoff <- fpc::mergenormals(x, noise_first, method = crit)
    tolerance <- if (crit == "bhat") 1e-8 else 0.01
    expect_lt(max(abs(h$merges$criterion - all_merges$valuemerged)), tolerance)
    cl <- classify(h)
    expect_identical(unname(cl == 0), unname(at_cutoff$clustering == 0), info = crit)
    same <- table(cl, at_cutoff$clustering) > 0
    expect_true(all(rowSums(same) == 1) && all(colSums(same) == 1), info = crit)
  }
})

test_that("merged = \"data\" re-estimates each merged cluster as cov.wt() does", {
  skip_if(under_valgrind(), "the fits run in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  x <- as.matrix(faithful)
  fit <- mclust::Mclust(x, G = 5, modelNames = "EEE", verbose = FALSE)
  list_fit <- c(fit$parameters[c("pro", "mean")], list(sigma = fit$parameters$variance$sigma,
                                                       z = fit$z))
  for (crit in c("bhat", "ridge.ratio")) {
    h <- merge_hierarchy(fit, criterion = crit, merged = "data")
    expect_identical(h$merged, "data")
    # the data as an argument, or as the fit's, are the same data
    expect_identical(merge_hierarchy(list_fit, criterion = crit, merged = "data", data = x)$merges,
                     h$merges)
    for (j in seq_len(nrow(h$merges))) {
      m <- h$merges[j, ]
      g <- kelvra:::merged_gaussians(h, m$clusters)
      # each merge's value is the criterion of its level's clusters
      expect_identical(criterion_matrix(g, criterion = crit)[m$first, m$second], m$criterion)
      z <- merged_posterior(h, m$clusters)
      for (c in seq_len(m$clusters)) {
        parts <- h$levels[[m$clusters]][[c]]
        if (length(parts) == 1) {
          expect_identical(g$sigma[, , c], unname(fit$parameters$variance$sigma[, , parts]))
          next
        }
        w <- cov.wt(x, z[, c], method = "ML")
        expect_equal(g$mean[, c], unname(w$center), tolerance = 1e-13)
        expect_equal(g$sigma[, , c], unname(w$cov), tolerance = 1e-13)
        expect_equal(g$pro[[c]], sum(fit$parameters$pro[parts]), tolerance = 1e-15)
      }
    }
  }
  expect_output(print(h), "merged clusters re-estimated from the data")
  # replicates re-estimate from their resampled data
  expect_identical(seeded(1, bootstrap_hierarchy(h, B = 2))$failed, 0L)
  # the moments rule differs on this constrained model
  expect_false(identical(merge_hierarchy(fit, criterion = "bhat")$merges$criterion,
                         merge_hierarchy(fit, criterion = "bhat", merged = "data")$merges$criterion))
})

# The re-estimation keeps its sums in registers for a few dimensions and on
# the heap beyond: each way, every joined cluster is cov.wt()'s.
# Every joined cluster of the "bhat" hierarchy of a mixture of the columns
# of posterior `z` merged by the data rule on `x`: its level, the columns it
# sums and its re-estimated mean and covariance.
data_rule_clusters <- function(x, z) {
  d <- ncol(x)
  k <- ncol(z)
  mix <- list(pro = colMeans(z), mean = matrix(rnorm(d * k), d),
              sigma = array(diag(d), c(d, d, k)) * rep(1:k, each = d * d), z = z)
  h <- merge_hierarchy(mix, criterion = "bhat", merged = "data", data = x, progress = FALSE)
  out <- list()
  for (level in 1:(k - 1)) {
    g <- kelvra:::merged_gaussians(h, level)
    parts <- h$levels[[level]]
    for (c in which(lengths(parts) > 1)) {
      out[[length(out) + 1L]] <- list(level = level, columns = parts[[c]], mean = g$mean[, c],
                                      sigma = matrix(g$sigma[, , c], d))
    }
  }
  out
}

test_that("merged = \"data\" re-estimates as cov.wt() does in every dimension", {
  for (d in c(1, 3, 5, 6, 8)) {
    set.seed(d)
    k <- 4
    x <- matrix(rnorm(60 * d), 60) + rep(1:k, length.out = 60)
    z <- prop.table(matrix(runif(60 * k), 60), 1)
    for (cl in data_rule_clusters(x, z)) {
      w <- cov.wt(x, rowSums(z[, cl$columns, drop = FALSE]), method = "ML")
      expect_equal(cl$mean, unname(w$center), tolerance = 1e-12, info = paste(d, cl$level))
      expect_equal(cl$sigma, unname(w$cov), tolerance = 1e-12, info = paste(d, cl$level))
    }
  }
})

# The sums run two at a time where the processor allows: a lane mixed up, an
# odd variable or a last odd row mishandled would change the bits, which must
# be those of the plain loops, in every dimension the paired sums take and
# beyond.
test_that("merged = \"data\" re-estimates bit for bit as plain loops in row order", {
  for (d in 1:6) for (n in c(9, 10)) {
    set.seed(10 * d + n)
    k <- 4
    x <- matrix(rnorm(n * d, sd = 3), n)
    z <- matrix(runif(n * k), n)
    z[2, 1] <- 0
    z <- prop.table(z, 1)
    for (cl in data_rule_clusters(x, z)) {
      plain <- plain_reestimated(x, z[, cl$columns, drop = FALSE])
      info <- paste("d", d, "n", n, "level", cl$level)
      expect_identical(cl$mean, plain$mean, info = info)
      expect_identical(cl$sigma, plain$sigma, info = info)
    }
  }
})

test_that("merged = \"data\" says what it needs", {
  mix <- list(pro = c(0.5, 0.5), mean = c(0, 3), sigma = c(1, 1))
  with_z <- c(mix, list(z = cbind(c(1, 0, 0.5), c(0, 1, 0.5))))
  cases <- list(
    list(quote(merge_hierarchy(mix, criterion = "bhat", merged = "data")), "needs the observations"),
    list(quote(merge_hierarchy(mix, criterion = "bhat", merged = "data", data = 1:3)), "give the list a `z`"),
    list(quote(merge_hierarchy(with_z, criterion = "bhat", merged = "data", data = 1:2)),
         "one row per row of its posterior (3)"),
    list(quote(merge_hierarchy(with_z, criterion = "bhat", merged = "mean")), "`merged` must be one of"),
    list(quote(merge_hierarchy(faithful_posterior, merged = "data")), "go with a Gaussian `criterion`")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  # in one dimension a vector will do
  h <- merge_hierarchy(with_z, criterion = "bhat", merged = "data", data = c(0, 3, 1.5))
  expect_identical(h$merges$criterion, criterion_matrix(mix, criterion = "bhat")[1, 2])
})

test_that("the core's messages number components from 1, as R does", {
  x <- c(-1, 0, 1, 2, 3, 4)
  not_definite <- list(c(0.5, 0.5), c(0, 3), c(1, -1))
  near <- list(c(0.3, 0.3, 0.4), c(0, 0.1, 3), c(1, 1, 1))
  cases <- list(
    list(entry = "gaussian", args = c(not_definite, "bhat", "sum", FALSE),
         msg = "The covariance matrix of component 2 must be positive definite."),
    list(entry = "log_posterior", args = c(not_definite, list(matrix(x), 1L)),
         msg = "The covariance matrix of component 2 must be positive definite."),
    list(entry = "gaussian", args = list(c(1e308, 1e308, 1), near[[2]], near[[3]], "bhat", "sum", FALSE),
         msg = "Merging components 1, 2 overflows"),
    # no weight for the first merge's pair (the two nearest components)
    list(entry = "gaussian_data", args = c(near, list(x, numeric(18), "bhat", FALSE)),
         msg = "The posterior of components 1, 2 must be positive")
  )
  for (cs in cases) {
    expect_error(do.call(call_entry, c(cs$entry, cs$args)), cs$msg, fixed = TRUE, info = cs$msg)
  }
})
