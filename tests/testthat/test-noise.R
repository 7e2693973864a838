# Three round groups in a box of uniform noise, fitted by mclust with a noise
# component: its column is the last of `z`, and mclust classifies 0 the
# observations it claims.
noisy_fit <- function() {
  skip_if_not_installed("mclust")
  suppressPackageStartupMessages(library(mclust))
  set.seed(1)
  x <- rbind(matrix(rnorm(100, 0, 0.5), ncol = 2), matrix(rnorm(100, 3, 0.5), ncol = 2),
             matrix(rnorm(100, c(0, 4), 0.5), ncol = 2, byrow = TRUE),
             matrix(runif(80, -3, 7), ncol = 2))
  noise <- rep(c(FALSE, TRUE), c(150, 40))
  fit <- mclust::Mclust(x, G = 3, modelNames = "VVV", verbose = FALSE,
                        initialization = list(noise = noise))
  stopifnot(ncol(fit$z) == 4, any(fit$classification == 0))
  list(fit = fit, x = x)
}

noisy_hierarchies <- function(fit) {
  list(entropy = suppressMessages(merge_hierarchy(fit)),
       bhat = suppressMessages(merge_hierarchy(fit, criterion = "bhat")),
       ridge = suppressMessages(merge_hierarchy(fit, criterion = "ridge.ratio")))
}

test_that("the noise is kept apart and said so, in both paths", {
  fit <- noisy_fit()$fit
  for (call in list(quote(merge_hierarchy(fit)), quote(merge_hierarchy(fit, "prop", "demp")),
                    quote(merge_hierarchy(fit, criterion = "bhat")),
                    quote(criterion_matrix(fit)))) {
    expect_message(eval(call), "noise component of `x` is kept apart", info = deparse(call))
  }
  gaussian <- fit$z[, 1:3]
  expect_identical(suppressMessages(criterion_matrix(fit)),
                   suppressWarnings(criterion_matrix(gaussian)))
  for (h in noisy_hierarchies(fit)) {
    expect_identical(h$n_components, 3L)
    expect_identical(h$posterior, gaussian)
    expect_identical(h$noise, fit$z[, 4])
  }
  # the posterior criteria are those of the components' columns as they are
  h <- noisy_hierarchies(fit)$entropy
  expect_identical(h$merges, suppressWarnings(merge_hierarchy(gaussian))$merges)
})

test_that("the noise's observations are of class 0 at every level, in classify, summary and predict", {
  case <- noisy_fit()
  fit <- case$fit
  noise <- fit$classification == 0
  for (name in names(hs <- noisy_hierarchies(fit))) {
    h <- hs[[name]]
    for (k in 1:3) {
      cl <- classify(h, k)
      expect_identical(cl == 0L, noise, info = paste(name, k))
      # at K clusters the classes are mclust's own
      if (k == 3) expect_equal(unname(cl), fit$classification, info = name)
      expect_silent(new <- predict(h, newdata = case$x, k = k))
      expect_identical(unname(new), unname(cl), info = paste(name, k))
      expect_identical(predict(h, posterior = fit$z, k = k), cl, info = paste(name, k))
      expect_identical(sum(clusters_at(h, k)$size), sum(!noise), info = paste(name, k))
    }
    expect_identical(dim(predict(h, newdata = case$x[1:5, ], k = 2, type = "posterior")), c(5L, 2L))
    # without its column a posterior leaves no observation to the noise
    expect_false(any(suppressWarnings(predict(h, posterior = fit$z[, 1:3], k = 2)) == 0L))
  }
})

test_that("refits keep the noise as noise", {
  skip_if(under_valgrind(), "the refits run in R, slowly under valgrind")
  fit <- noisy_fit()$fit
  refitter <- mixture_refitter(fit)
  r <- refit_mclust(refitter, seq_len(nrow(fit$data)), fit$z)
  # refitted to the same data from its own posterior, the fit stays itself
  expect_equal(r$parameters$pro, fit$parameters$pro, tolerance = 1e-2)
  expect_identical(ncol(r$z), 4L)
  for (h in noisy_hierarchies(fit)) {
    b <- seeded(2, bootstrap_hierarchy(h, B = 3, refit = TRUE))
    expect_identical(b$failed, 0L, info = h$criterion)
  }
})

test_that("the data plot draws the noise apart", {
  case <- noisy_fit()
  h <- suppressMessages(merge_hierarchy(case$fit, criterion = "bhat"))
  for (k in 1:3) {
    cl <- classify(h, k)
    key <- list(labels = as.character(seq_len(k)), colours = rainbow(k), symbols = seq_len(k))
    drawn <- noise_apart(cl, key)
    # one colour per observation, the clusters' as they were, the noise's last
    expect_identical(length(drawn$key$colours[drawn$cluster]), length(cl))
    expect_identical(drawn$cluster[cl > 0], cl[cl > 0])
    expect_identical(unique(drawn$key$labels[drawn$cluster[cl == 0]]), "noise")
  }
  for (k in 1:3) {
    cl <- classify(h, k)
    # the fit's two variables: one scatter of every observation, the noise's
    # in grey, the clusters' in their own colours; "noise" in the key
    ops <- drawn(expect_invisible(plot(h, type = "data", k = k)))
    p <- Filter(function(a) a[[2]] == "p" && length(a[[1]]$x) == length(cl), calls_to(ops, "C_plotXY"))
    expect_length(p, 1)
    expect_identical(p[[1]][[1]]$x, case$x[, 1], info = k)
    colours <- p[[1]][[5]]
    expect_identical(match(colours, unique(colours)), match(cl, unique(cl)), info = k)
    expect_identical(unique(colours[cl == 0]), "grey60", info = k)
    key <- unlist(lapply(calls_to(ops, "C_text"), `[[`, 2))
    expect_true("noise" %in% key, info = k)
    # one variable: the stacked bars, the noise's among them, add up to its histogram
    ops <- drawn(expect_invisible(plot(h, type = "data", k = k, data = case$x[, 1])))
    bars <- calls_to(ops, "C_rect")[seq_len(k + 1)]
    expect_identical(bars[[k + 1]][[4]], as.double(graphics::hist(case$x[, 1], plot = FALSE)$counts),
                     info = k)
  }
})
