# A cohort of four samples drawn from three well-separated populations, each
# sample lacking some, each fitted by mclust with one component per
# population it holds: the leaves of one population must end in one shared
# cluster.
cohort_centres <- list(c(0, 0), c(8, 0), c(0, 8))
cohort_pops <- list(a = 1:3, b = 1:2, c = c(1L, 3L), d = 2:3)
cohort_sizes <- c(a = 40L, b = 70L, c = 50L, d = 30L)

cohort_data <- local({
  set.seed(11)
  lapply(stats::setNames(nm = names(cohort_pops)), function(s) {
    shift <- stats::rnorm(2, sd = 0.3)
    pops <- cohort_pops[[s]]
    n <- cohort_sizes[[s]]
    x <- do.call(rbind, lapply(pops, function(j) {
      sweep(matrix(stats::rnorm(2 * n), n), 2, cohort_centres[[j]] + shift, "+")
    }))
    list(x = x, truth = rep(pops, each = n))
  })
})

cohort_cache <- new.env()
cohort_fits <- function() {
  skip_if_not_installed("mclust")
  skip_if(under_valgrind(), "fitting mixtures under valgrind exercises no native code of kelvra")
  if (is.null(cohort_cache$fits)) {
    suppressPackageStartupMessages(library(mclust))
    cohort_cache$fits <- lapply(cohort_data, function(s) {
      mclust::Mclust(s$x, G = length(unique(s$truth)), modelNames = "VVV", verbose = FALSE)
    })
  }
  cohort_cache$fits
}

# The population whose centre is nearest each column of `mean`.
nearest_population <- function(mean) {
  apply(mean, 2, function(m) which.min(vapply(cohort_centres, function(c) sum((m - c)^2), 0)))
}

# The same partition, whatever the numbers of its parts.
same_partition <- function(a, b) {
  identical(outer(a, a, "=="), outer(b, b, "=="))
}

# A plain mixture of two components in `d` dimensions.
plain_mixture <- function(d = 2, shift = 0) {
  list(pro = c(0.4, 0.6), mean = matrix(c(rep(0, d), rep(5 + shift, d)), d),
       sigma = array(diag(d), c(d, d, 2)))
}

test_that("the leaves of each population end in one shared cluster, and each observation in its population's", {
  fits <- cohort_fits()
  for (criterion in c("bhat", "ridge.ratio", "ridge.uni")) {
    h <- merge_samples(fits, criterion = criterion)
    expect_s3_class(h, "kelvra_hierarchy")
    expect_identical(suggest_k(h), 3L)
    shared <- leaf_clusters(h)
    truth <- unlist(lapply(fits, function(f) nearest_population(f$parameters$mean)),
                    use.names = FALSE)
    expect_true(same_partition(shared$cluster, truth), info = criterion)
    expect_identical(shared$leaf, paste0(rep(names(fits), vapply(fits, `[[`, 0L, "G")), ":",
                                         shared$component))
    labels <- sample_labels(h)
    expect_named(labels, names(fits))
    both <- unlist(labels, use.names = FALSE)
    truth <- unlist(lapply(cohort_data, `[[`, "truth"), use.names = FALSE)
    # one shared cluster per population, observations and all
    expect_true(same_partition(both, truth), info = criterion)
  }
})

test_that("the pooled hierarchy is merge_hierarchy() of the samples' components as one mixture", {
  fits <- cohort_fits()
  w <- c(a = 1, b = 3, c = 2, d = 2)
  pooled <- list(
    pro = unlist(lapply(names(fits), function(s) fits[[s]]$parameters$pro * (w[[s]] / sum(w)))),
    mean = do.call(cbind, lapply(fits, function(f) f$parameters$mean)),
    sigma = array(unlist(lapply(fits, function(f) f$parameters$variance$sigma)), c(2, 2, 9))
  )
  for (criterion in c("bhat", "ridge.ratio", "ridge.uni")) {
    h <- merge_samples(fits, criterion, sample_weights = w)
    ref <- merge_hierarchy(pooled, criterion = criterion)
    expect_identical(h$merges, ref$merges, info = criterion)
    expect_identical(h$levels, ref$levels, info = criterion)
    expect_identical(h$leaves$weight, pooled$pro)
  }
})

test_that("one sample of weight 1 gives the fit's own hierarchy, by either merged rule", {
  fit <- cohort_fits()$a
  listed <- list(pro = fit$parameters$pro, mean = fit$parameters$mean,
                 sigma = fit$parameters$variance$sigma, z = fit$z, data = fit$data)
  cases <- expand.grid(criterion = c("bhat", "ridge.ratio", "ridge.uni"),
                       merged = c("moments", "data"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    for (x in list(fit, listed)) {
      h <- merge_samples(list(only = x), cases$criterion[[i]], merged = cases$merged[[i]])
      ref <- merge_hierarchy(x, criterion = cases$criterion[[i]], merged = cases$merged[[i]])
      expect_identical(h$merges, ref$merges, info = paste(cases[i, ]))
      expect_identical(h$gaussian$pro, ref$gaussian$pro)
    }
  }
  expect_identical(h$components, paste0("only:", 1:3))
  expect_identical(h$sample_weights, c(only = 1))
})

test_that("merged = \"data\" stacks the samples' observations, each weighted by its own fit", {
  fits <- cohort_fits()
  h <- merge_samples(fits, merged = "data")
  expect_identical(h$data, do.call(rbind, lapply(fits, function(f) unclass(f$data))))
  expect_identical(dim(h$posterior), c(nrow(h$data), 9L))
  # sample b's rows hold its own components' posterior and nothing else
  rows <- cohort_sizes[["a"]] * 3 + seq_len(nrow(fits$b$z))
  expect_identical(unname(h$posterior[rows, 4:5]), unname(fits$b$z))
  expect_true(all(h$posterior[rows, -(4:5)] == 0))
  expect_identical(suggest_k(h), 3L)
  expect_true(same_partition(leaf_clusters(h)$cluster, leaf_clusters(merge_samples(fits))$cluster))
})

test_that("sample weights: equal totals, sizes, or numbers named or in order", {
  fits <- cohort_fits()
  total <- function(h) c(tapply(h$leaves$weight, factor(h$leaves$sample, names(fits)), sum))
  equal <- merge_samples(fits)
  expect_equal(total(equal), rep(1 / 4, 4), ignore_attr = TRUE)
  sized <- merge_samples(fits, sample_weights = "size")
  n <- vapply(fits, function(f) f$n, 0L)
  expect_identical(sized$sample_weights, n / sum(n))
  expect_equal(total(sized), n / sum(n))
  # the same weights given as numbers: scaled to sum to 1, matched by name
  cases <- list(list(w = c(2, 2, 2, 2), as = equal),
                list(w = c(d = 1, c = 1, b = 1, a = 1), as = equal),
                list(w = n[4:1], as = sized),
                list(w = unname(n), as = sized))
  for (case in cases) {
    h <- merge_samples(fits, sample_weights = case$w)
    expect_identical(h$merges, case$as$merges)
    expect_identical(h$leaves$weight, case$as$leaves$weight)
  }
  # a mixEM fit's size is the rows of its x, beside the Mclust fits
  skip_if_not_installed("mixtools")
  set.seed(2)
  capture.output(em <- mixtools::mvnormalmixEM(cohort_data$d$x, mu = cohort_centres[2:3]))
  mixed <- merge_samples(c(fits[1:3], list(d = em)), sample_weights = "size")
  expect_identical(mixed$sample_weights, sized$sample_weights)
  expect_true(same_partition(leaf_clusters(mixed, 3)$cluster, nearest_population(mixed$gaussian$mean)))
  expect_identical(lengths(sample_labels(mixed, 3)), lengths(sample_labels(sized, 3)))
  # a list's size is the rows of its z, else of its data
  expect_identical(
    merge_samples(list(a = c(plain_mixture(), list(z = matrix(0.5, 3, 2))),
                       b = c(plain_mixture(), list(data = matrix(0, 1, 2)))),
                  sample_weights = "size")$sample_weights,
    c(a = 0.75, b = 0.25))
})

test_that("bad samples, dimensions and weights are refused, saying what must hold", {
  two <- plain_mixture()
  cases <- list(
    list(fits = list(two, two), msg = "must name every sample"),
    list(fits = list(a = two, two), msg = "must name every sample"),
    list(fits = list(a = two, a = two), msg = "\"a\" is named twice"),
    list(fits = two[0], msg = "must be a named list"),
    list(fits = list(a = two, b = plain_mixture(3)), msg = "sample \"b\" 3"),
    list(fits = list(a = two, b = matrix(0.5, 2, 2)), msg = "^`fits\\$b`: `x` must be a Gaussian mixture"),
    list(fits = list(a = two, b = two), weights = c(1, -1), msg = "one positive, finite weight per sample \\(2\\)"),
    list(fits = list(a = two, b = two), weights = c(1, NA), msg = "positive, finite"),
    list(fits = list(a = two, b = two), weights = 1, msg = "one positive, finite weight per sample"),
    list(fits = list(a = two, b = two), weights = c(a = 1, c = 2), msg = "named by the samples"),
    list(fits = list(a = two, b = two), weights = "big", msg = "\"equal\", \"size\" or a numeric"),
    list(fits = list(a = two, b = two), weights = "size", msg = "sample \"a\" does not say it"),
    list(fits = list(a = two, b = two), criterion = "demp", msg = "per-sample fits"),
    list(fits = list(a = two, b = two), merged = "data", msg = "^`fits\\$a`: `merged = \"data\"` needs the observations")
  )
  or <- function(a, b) if (is.null(a)) b else a
  for (case in cases) {
    expect_error(merge_samples(case$fits, criterion = or(case$criterion, "bhat"),
                               sample_weights = or(case$weights, "equal"),
                               merged = or(case$merged, "moments")),
                 case$msg, info = case$msg)
  }
  h <- merge_hierarchy(two, criterion = "bhat")
  expect_error(leaf_clusters(h, 1), "made by merge_samples\\(\\)")
  expect_error(cluster_abundance(merge_samples(list(a = two)), 1, data = list(z = matrix(0, 1, 2))),
               "named by samples of `h` \\(\"a\"\\)")
})

test_that("the abundance tables add up: proportions to 1, counts to the sample, presence to the leaves", {
  fits <- cohort_fits()
  h <- merge_samples(fits, sample_weights = "size")
  long <- cluster_abundance(h)
  wide <- cluster_abundance(h, layout = "wide")
  expect_equal(unname(rowSums(wide$proportion)), rep(1, 4))
  expect_equal(unname(rowSums(wide$count)), vapply(fits, function(f) as.double(f$n), 0), ignore_attr = TRUE)
  expect_identical(long$proportion, as.vector(wide$proportion))
  expect_identical(long$count, as.vector(wide$count))
  # which population each cluster is, and so which samples lack it
  shared <- leaf_clusters(h)
  population <- tapply(nearest_population(h$gaussian$mean), shared$cluster, unique)
  lacks <- vapply(seq_len(nrow(long)), function(i) {
    !population[[long$cluster[[i]]]] %in% cohort_pops[[long$sample[[i]]]]
  }, TRUE)
  expect_identical(long$present, !lacks)
  expect_identical(long$count[lacks], rep(0L, sum(lacks)))
  # a proportion is the sample's leaves' share, by hand
  by_hand <- with(shared, tapply(weight, list(factor(sample, names(fits)), cluster), sum))
  by_hand[is.na(by_hand)] <- 0
  expect_equal(wide$proportion, by_hand / rowSums(by_hand), ignore_attr = TRUE)
  # a sample without its posterior has no counts, only proportions
  listed <- fits
  listed$b <- list(pro = fits$b$parameters$pro, mean = fits$b$parameters$mean,
                   sigma = fits$b$parameters$variance$sigma)
  bare <- cluster_abundance(merge_samples(listed), 3, layout = "wide")
  expect_true(all(is.na(bare$count["b", ])))
  expect_false(anyNA(bare$count[-2, ]))
  expect_named(sample_labels(merge_samples(listed), 3), c("a", "c", "d"))
})

test_that("labels of given observations follow the fit's posterior of them", {
  fits <- cohort_fits()
  h <- merge_samples(fits)
  new <- lapply(cohort_data, function(s) s$x[rev(seq_len(nrow(s$x))), ])
  given <- sample_labels(h, data = new[c("a", "d")])
  own <- sample_labels(h)
  expect_named(given, names(fits))
  expect_identical(given$a, rev(own$a))
  expect_identical(given$d, rev(own$d))
  expect_identical(given$b, own$b)
  # a list without z labels its data by its parameters
  listed <- list(pro = fits$c$parameters$pro, mean = fits$c$parameters$mean,
                 sigma = fits$c$parameters$variance$sigma)
  h2 <- merge_samples(c(fits[-3], list(c = listed)))
  expect_identical(sample_labels(h2, 3, data = list(c = cohort_data$c$x))$c,
                   unname(leaf_clusters(h2, 3)$cluster[h2$leaves$sample == "c"][
                     max.col(predict(fits$c, cohort_data$c$x)$z, "first")]))
})

test_that("the template holds the moments of each shared cluster's leaves and labels a new sample", {
  fits <- cohort_fits()
  h <- merge_samples(fits, sample_weights = "size")
  t <- shared_template(h)
  shared <- leaf_clusters(h)
  g <- h$gaussian
  for (j in 1:3) {
    in_j <- shared$cluster == j
    p <- g$pro[in_j]
    m <- g$mean[, in_j, drop = FALSE]
    mean <- drop(m %*% p) / sum(p)
    cov <- Reduce(`+`, lapply(seq_along(p), function(i) {
      p[[i]] * (g$sigma[, , which(in_j)[[i]]] + tcrossprod(m[, i] - mean))
    })) / sum(p)
    expect_equal(t$pro[[j]], sum(p))
    expect_equal(t$mean[, j], mean)
    expect_equal(t$sigma[, , j], cov)
  }
  expect_equal(sum(t$pro), 1)
  set.seed(3)
  truth <- rep(1:3, each = 20)
  x <- t(vapply(truth, function(j) cohort_centres[[j]] + stats::rnorm(2), numeric(2)))
  expect_true(same_partition(predict(t, x), truth))
  expect_error(predict(t, x[, 1]), "one column per dimension \\(2\\)")
})

test_that("a hierarchy of samples prints, plots and cuts with its leaves' names", {
  fits <- cohort_fits()
  h <- merge_samples(fits)
  expect_output(print(h), "a:1")
  expect_output(print(summary(h)), "Suggested k = 3")
  tree <- as.hclust(h)
  expect_identical(tree$labels, h$leaves$leaf)
  expect_identical(stats::cutree(tree, 3) == 1, cut_hierarchy(h, 3) == cut_hierarchy(h, 3)[[1]])
  expect_named(cut_hierarchy(h), h$leaves$leaf)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(h))
})

test_that("a sample's noise is kept apart: its observations are labelled 0 and counted nowhere", {
  skip_if_not_installed("mclust")
  skip_if(under_valgrind(), "fitting mixtures under valgrind exercises no native code of kelvra")
  set.seed(4)
  x <- rbind(matrix(stats::rnorm(100), 50), matrix(stats::rnorm(100, 6), 50),
             matrix(stats::runif(20, -10, 16), 10))
  noisy <- mclust::Mclust(x, G = 2, modelNames = "VVV", verbose = FALSE,
                          initialization = list(noise = rep(c(FALSE, TRUE), c(100, 10))))
  clean <- mclust::Mclust(x[1:100, ], G = 2, modelNames = "VVV", verbose = FALSE)
  expect_message(h <- merge_samples(list(n = noisy, p = clean)), "noise")
  labels <- sample_labels(h, 2)
  expect_identical(labels$n == 0L, noisy$classification == 0L)
  wide <- cluster_abundance(h, 2, layout = "wide")
  expect_identical(unname(rowSums(wide$count)), c(100, 100))
  # the noise's share is left out of the sample's proportions
  expect_equal(unname(rowSums(wide$proportion)), c(1, 1))
  expect_error(merge_samples(list(n = noisy, p = clean), merged = "data"),
               "`fits\\$n`: `merged = \"data\"` takes fits without a noise component")
})

test_that("hard clusterings enter as their clusters' Gaussians, leaves and observations alike", {
  fits <- lapply(cohort_data, function(s) gaussian_components(s$x, s$truth))
  h <- merge_samples(fits)
  expect_identical(suggest_k(h), 3L)
  shared <- leaf_clusters(h)
  # each leaf is named by its population, the label it was given
  expect_true(same_partition(shared$cluster, shared$component))
  labels <- unlist(sample_labels(h), use.names = FALSE)
  expect_true(same_partition(labels, unlist(lapply(cohort_data, `[[`, "truth"), use.names = FALSE)))
})
