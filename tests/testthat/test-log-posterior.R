# The log path of the log-ratio scores: a plain reference written out row by
# row (the log sum of a merge as the core defines it), fixtures whose
# probabilities underflow, and the log posteriors of Gaussian fits.

# log(exp(x) + exp(y)): the larger first (y where the comparison fails),
# two equal infinities as they are.
ref_log_sum <- function(x, y) {
  gt <- isTRUE(x > y)
  hi <- if (gt) x else y
  lo <- if (gt) y else x
  if (isTRUE(hi == lo) && is.infinite(hi)) return(hi)
  hi + log1p(exp(lo - hi))
}

ref_log_score <- function(score, la, lb) {
  if (score == "coda") return(lb - la)
  t <- la + la
  t <- t * lb
  t <- t - lb * lb
  t - la * la
}

ref_log_weight <- function(weight, row, a) {
  switch(weight, cnst = 1, prop = row[[a]], dich = as.numeric(isTRUE(all(row[[a]] >= row))))
}

# C(a, b) (1-based) from the probabilities P (weights) and the logs L
# (scores): row-order sums, each product rounded before it is added.
ref_log_criterion <- function(P, L, weight, score, a, b) {
  sum_ws <- 0
  sum_w <- 0
  for (i in seq_len(nrow(P))) {
    w <- ref_log_weight(weight, P[i, ], a)
    sum_ws <- w * ref_log_score(score, L[i, a], L[i, b]) + sum_ws
    sum_w <- sum_w + w
  }
  sum_ws / sum_w
}

ref_log_matrix <- function(P, L, weight, score) {
  k <- ncol(P)
  m <- matrix(0, k, k)
  for (a in seq_len(k)) for (b in seq_len(k)) m[a, b] <- ref_log_criterion(P, L, weight, score, a, b)
  m
}

# Columns a and b joined at min(a, b): the probabilities summed or
# multiplied, the logs by their log sum or summed.
ref_log_join <- function(P, L, a, b, product) {
  lo <- min(a, b)
  hi <- max(a, b)
  P[, lo] <- if (product) P[, a] * P[, b] else P[, a] + P[, b]
  L[, lo] <- if (product) L[, a] + L[, b] else mapply(ref_log_sum, L[, a], L[, b])
  list(P = P[, -hi, drop = FALSE], L = L[, -hi, drop = FALSE])
}

# The merges as the engine records them: 0-based a, b and the value per level.
ref_log_merges <- function(P, L, weight, score, product) {
  a <- b <- integer(0)
  value <- numeric(0)
  while (ncol(P) >= 2) {
    m <- ref_log_matrix(P, L, weight, score)
    best <- c(-1L, -1L)
    top <- -.Machine$double.xmax
    for (i in seq_len(ncol(P))) for (j in seq_len(ncol(P))) {
      if (i != j && isTRUE(m[i, j] > top)) {
        best <- c(i, j) - 1L
        top <- m[i, j]
      }
    }
    a <- c(a, best[[1]])
    b <- c(b, best[[2]])
    value <- c(value, top)
    if (ncol(P) == 2) break
    joined <- ref_log_join(P, L, best[[1]] + 1L, best[[2]] + 1L, product)
    P <- joined$P
    L <- joined$L
  }
  list(a = a, b = b, value = value)
}

# Log posteriors from log joint densities J, and their probabilities.
from_joint <- function(J) {
  L <- J - apply(J, 1, function(r) max(r) + log(sum(exp(r - max(r)))))
  list(P = exp(L), L = L)
}

log_fixtures <- function() {
  set.seed(37)
  J <- matrix(rnorm(40 * 5, sd = 3), 40, 5)
  far <- J
  far[sample(length(far), 60)] <- -c(60, 200, 800, 1500, 1e4)  # many underflow to 0
  tied <- J[1:12, 1:4]
  tied[, 2] <- tied[, 1]                                # equal columns: "dich" ties
  tied[1:3, 3] <- tied[1:3, 4]
  out <- list(plain = from_joint(J), underflowed = from_joint(far), tied = from_joint(tied))
  nan <- out$underflowed
  nan$L[5, 2] <- NaN
  nan$P[5, 2] <- NaN
  out$nan <- nan
  gone <- out$underflowed
  gone$L[gone$P == 0][1:10] <- -Inf                     # log(0) itself
  out$minus_inf <- gone
  out
}

test_that("the engine's log path is the plain definition, to the bit, on every thread count", {
  fx <- log_fixtures()
  expect_gt(sum(fx$underflowed$P == 0), 0)
  for (name in names(fx)) for (w in weight_methods) for (s in c("coda", "coda.norm")) {
    P <- fx[[name]]$P
    L <- fx[[name]]$L
    info <- paste(name, w, s)
    want <- ref_log_matrix(P, L, w, s)
    for (t in c(1L, 4L)) {
      expect_identical(call_entry("run_engine", P, L, w, s, "matrix", t, FALSE, FALSE), want,
                       info = paste(info, t))
    }
    for (mode in c("sum", "product")) {
      want <- tryCatch(ref_log_merges(P, L, w, s, mode == "product"), error = identity)
      for (t in c(1L, 4L)) {
        got <- tryCatch(call_entry("run_engine", P, L, w, s, mode, t, FALSE, FALSE),
                        error = identity)
        if (inherits(got, "error")) {
          expect_match(conditionMessage(got), "no pair of clusters", info = info)
        } else {
          expect_identical(got, want, info = paste(info, mode, t))
        }
      }
    }
  }
})

# A Gaussian mixture in two dimensions with data whose far points underflow.
gauss_mix <- function(n = 300, far = TRUE) {
  set.seed(3)
  mean <- matrix(c(0, 0, 3, 0, 0, 4, 30, 30), 2)
  sigma <- array(c(diag(2), diag(c(0.5, 2)), matrix(c(1, 0.3, 0.3, 1), 2), diag(2) * 0.2),
                 c(2, 2, 4))
  pro <- c(0.4, 0.3, 0.2, 0.1)
  j <- sample(4, n, TRUE, pro)
  data <- t(mean[, j]) + matrix(rnorm(2 * n), n) * if (far) 1 else 0.3
  if (!far) {
    mean[, 4] <- c(1, 1)
    sigma[, , 4] <- diag(2) * 3
  }
  mix <- list(pro = pro, mean = mean, sigma = sigma, data = data)
  mix$z <- exp(log_posterior(mix, threads = 1L))
  mix
}

# The mixture as an Mclust fit holds it, its posterior the parameters' own.
as_mclust <- function(mix) {
  structure(list(G = length(mix$pro), d = nrow(mix$mean), data = mix$data, z = mix$z,
                 parameters = list(pro = mix$pro, mean = mix$mean,
                                   variance = list(sigma = mix$sigma))),
            class = "Mclust")
}

test_that("log_posterior() is log pro + log density - logsumexp, the same on every thread count", {
  mix <- gauss_mix()
  L <- log_posterior(mix, threads = 1L)
  expect_identical(log_posterior(mix, threads = 4L), L)
  joint <- vapply(1:4, function(j) {
    r <- chol(mix$sigma[, , j])
    z <- backsolve(r, t(mix$data) - mix$mean[, j], transpose = TRUE)
    log(mix$pro[[j]]) - colSums(z^2) / 2 - sum(log(diag(r))) - log(2 * pi)
  }, numeric(nrow(mix$data)))
  want <- joint - apply(joint, 1, function(r) max(r) + log(sum(exp(r - max(r)))))
  expect_equal(unname(L), want, tolerance = 1e-12)
  expect_gt(sum(mix$z == 0), 0)
  expect_true(all(is.finite(L)))
  if (requireNamespace("mclust", quietly = TRUE)) {
    suppressPackageStartupMessages(library(mclust))
    fit <- mclust::Mclust(faithful, G = 3, modelNames = "VVV", verbose = FALSE)
    ld <- mclust::cdens(fit$modelName, data = fit$data, parameters = fit$parameters,
                        logarithm = TRUE)
    lj <- sweep(ld, 2, log(fit$parameters$pro), "+")
    lm <- lj - apply(lj, 1, function(r) max(r) + log(sum(exp(r - max(r)))))
    expect_equal(unname(log_posterior(fit)), matrix(lm, nrow(lm)), tolerance = 1e-10)
  }
})

test_that("far from every component the log posterior keeps its precision", {
  # x midway between two equal components: both terms are the same huge
  # negative number, so the log posterior is exactly log(1/2), which taking
  # the top out after adding log(2) to it would round away
  for (x in c(1e4, 1e8, 1e12)) {
    mix <- list(pro = c(0.5, 0.5), mean = c(0, 2 * x), sigma = c(1, 1))
    L <- log_posterior(mix, data = x)
    expect_identical(unname(L), matrix(-log(2), 1, 2), info = format(x))
    expect_identical(log_posterior(mix, data = rbind(x, -x, 3 * x, 0))[1, ], L[1, ])
    # kelvra's own check takes its output
    expect_s3_class(merge_hierarchy(exp(L), "cnst", "coda", log_posterior = L), "kelvra_hierarchy")
  }
})

test_that("data without a log posterior are refused by the row", {
  mix <- list(pro = c(0.5, 0.5), mean = matrix(c(0, 0, 3, 0), 2), sigma = array(diag(2), c(2, 2, 2)))
  near <- rbind(c(0, 0), c(3, 0))
  far <- "`data` must hold observations within reach of the components; row %d is so far from every one that its log density is -Inf under each"
  cases <- list(
    list(data = rbind(c(1e200, 0)), msg = sprintf(far, 1L)),
    list(data = rbind(near, c(0, -1e200), c(1e300, 1e300)), msg = sprintf(far, 3L)),
    list(data = rbind(near, c(0, Inf)), msg = "`data` must hold finite numbers; row 3 holds Inf."),
    list(data = rbind(near, c(1, 1), c(-Inf, NaN))[c(1, 4, 2), ],
         msg = "`data` must hold finite numbers; row 2 holds -Inf."),
    list(data = rbind(near, c(1, NA)), msg = "`data` must hold finite numbers; row 3 holds NA.")
  )
  for (cs in cases) for (t in c(1L, 3L)) {
    expect_error(log_posterior(mix, data = cs$data, threads = t), cs$msg, fixed = TRUE)
  }
  # a fit whose data hold such a row: the log path says so, not NaN criteria
  fit <- c(mix, list(data = rbind(near, c(1e200, 0)), z = rbind(c(1, 0), c(0, 1), c(1, 0))))
  expect_error(merge_hierarchy(as_mclust(fit), "cnst", "coda"), sprintf(far, 3L), fixed = TRUE)
})

test_that("where nothing underflows the log path is the probability path up to rounding", {
  mix <- as_mclust(gauss_mix(far = FALSE))
  expect_true(all(mix$z > 0))
  for (w in weight_methods) for (s in c("coda", "coda.norm")) {
    info <- paste(w, s)
    with_logs <- criterion_matrix(mix, w, s)
    without <- criterion_matrix(mix, w, s, log_posterior = FALSE)
    expect_true(all(abs(with_logs - without) <= 1e-10 * abs(without)), info = info)
    a <- merge_hierarchy(mix, w, s)$merges
    b <- merge_hierarchy(mix, w, s, log_posterior = FALSE)$merges
    expect_identical(a[c("first", "second")], b[c("first", "second")], info = info)
    expect_true(all(abs(a$criterion - b$criterion) <= 1e-10 * abs(b$criterion)), info = info)
    # products of probabilities underflow level by level, their logs' sums do
    # not: the product merge agrees as long as the probabilities hold
    a <- merge_hierarchy(mix, w, s, "product")$merges
    b <- merge_hierarchy(mix, w, s, "product", log_posterior = FALSE)$merges
    expect_true(is.finite(b$criterion[[1]]) && all(is.finite(a$criterion)), info = info)
    same <- seq_len(match(FALSE, is.finite(b$criterion), nomatch = nrow(b) + 1) - 1)
    expect_true(all(abs(a$criterion - b$criterion)[same] <= 1e-10 * abs(b$criterion[same])),
                info = info)
  }
})

test_that("log_posterior = FALSE and bare matrices keep the probabilities' arithmetic", {
  mix <- as_mclust(gauss_mix())
  for (s in c("coda", "coda.norm")) {
    old <- call_entry("engine", mix$z, "prop", s, "matrix", 1L)
    expect_identical(unname(criterion_matrix(mix, "prop", s, log_posterior = FALSE)), old)
    expect_identical(unname(criterion_matrix(mix$z, "prop", s)), old)
  }
  # the other scores never read logs
  expect_identical(merge_hierarchy(mix, "cnst", "entr")$merges,
                   merge_hierarchy(mix, "cnst", "entr", log_posterior = FALSE)$merges)
})

test_that("a fit and its log posterior given as a matrix give the same values", {
  mix <- as_mclust(gauss_mix())
  L <- log_posterior(mix)
  for (s in c("coda", "coda.norm")) {
    expect_identical(merge_hierarchy(mix, "dich", s)$merges,
                     merge_hierarchy(mix$z, "dich", s, log_posterior = L)$merges)
    expect_identical(criterion_matrix(mix, "cnst", s),
                     criterion_matrix(mix$z, "cnst", s, log_posterior = L))
    expect_true(all(is.finite(merge_hierarchy(mix, "cnst", s)$merges$criterion)))
  }
})

test_that("a log posterior given must be one, and its errors say what must hold", {
  mix <- gauss_mix(n = 20)
  L <- log_posterior(mix)
  bad <- function(i, v) {
    L[i] <- v
    L
  }
  cases <- list(
    list(l = L[-1, ], msg = "`log_posterior` must be a 20 x 4 matrix, as the posterior is; it is 19 x 4."),
    list(l = "logs", msg = "`log_posterior` must be NULL, FALSE or a numeric matrix of log posterior probabilities, not \"logs\"."),
    list(l = bad(22, NA), msg = "`log_posterior` must not contain NA or NaN; the first is in row 2, column 2."),
    list(l = bad(3, 0.5), msg = "`log_posterior` must hold logarithms of probabilities, at most 0; row 3, column 1 holds 0.5."),
    list(l = bad(4, -50), msg = "`log_posterior` must hold rows whose exps sum to 1; the log of the sum of row 4 is")
  )
  for (cs in cases) {
    expect_error(merge_hierarchy(mix$z, "cnst", "coda", log_posterior = cs$l), cs$msg, fixed = TRUE)
    expect_error(criterion_matrix(mix$z, "cnst", "coda", log_posterior = cs$l), cs$msg, fixed = TRUE)
  }
  expect_error(merge_hierarchy(mix$z, "cnst", function(p, a, b) p[, b], log_posterior = L),
               "with a score function it must be NULL or FALSE", fixed = TRUE)
  expect_error(log_posterior(mix[c("pro", "mean", "sigma")]), "`data` must be given", fixed = TRUE)
})

test_that("a log posterior given is matched to the components by name where both have names", {
  mix <- gauss_mix(n = 60)
  P <- mix$z
  colnames(P) <- c("a", "b", "c", "d")
  L <- log_posterior(mix)
  colnames(L) <- colnames(P)
  unnamed <- unname(L)
  for (s in c("coda", "coda.norm")) {
    want <- merge_hierarchy(P, "prop", s, log_posterior = unnamed)$merges
    expect_identical(merge_hierarchy(P, "prop", s, log_posterior = L[, c(4, 2, 1, 3)])$merges, want)
    expect_identical(merge_hierarchy(as.data.frame(P), "prop", s,
                                     log_posterior = as.data.frame(L[, 4:1]))$merges, want)
    expect_identical(criterion_matrix(P, "cnst", s, log_posterior = L[, 4:1]),
                     criterion_matrix(P, "cnst", s, log_posterior = unnamed))
  }
  # without names on one side, by position
  expect_false(identical(merge_hierarchy(unname(P), "prop", "coda", log_posterior = L[, 4:1])$merges,
                         merge_hierarchy(unname(P), "prop", "coda", log_posterior = L)$merges))
  renamed <- function(nm) `colnames<-`(L, nm)
  cases <- list(
    list(l = renamed(c("a", "b", "c", "x")),
         msg = "`log_posterior` must name its columns after the posterior's components (\"a\", \"b\", \"c\", \"d\"); \"x\" is not one of them."),
    list(l = renamed(c("a", "b", "b", "d")),
         msg = "`log_posterior` must name each component once; \"b\" names two columns.")
  )
  for (cs in cases) {
    expect_error(merge_hierarchy(P, "cnst", "coda", log_posterior = cs$l), cs$msg, fixed = TRUE)
    expect_error(criterion_matrix(P, "cnst", "coda", log_posterior = cs$l), cs$msg, fixed = TRUE)
  }
})

test_that("the zeros warning for a fit names the log path", {
  old <- options(kelvra.warn_zeros = TRUE)
  on.exit(options(old))
  mix <- as_mclust(gauss_mix())
  expect_no_warning(merge_hierarchy(mix, "cnst", "coda"))
  expect_warning(merge_hierarchy(mix, "cnst", "coda", log_posterior = FALSE),
                 "log_posterior = NULL (the default) computes the log ratios", fixed = TRUE)
  no_data <- mix
  no_data$data <- NULL
  expect_warning(criterion_matrix(no_data, "cnst", "coda"),
                 "Give the fit's log posteriors as `log_posterior`", fixed = TRUE)
  expect_warning(criterion_matrix(mix$z, "cnst", "coda"), "replace_zeros(x) replaces them.",
                 fixed = TRUE)
})

test_that("thyroid's nine-component fit: the first criterion from the log posteriors is finite", {
  skip_if_not_installed("mclust")
  skip_if(under_valgrind(), "fitting mixtures under valgrind exercises no native code of kelvra")
  suppressPackageStartupMessages(library(mclust))
  data(thyroid, package = "mclust", envir = environment())
  fit <- mclust::Mclust(thyroid[, -1], G = 9, verbose = FALSE)
  expect_gt(mean(fit$z == 0), 0.05)
  h <- merge_hierarchy(fit, "cnst", "coda")
  expect_true(all(is.finite(h$merges$criterion)))
  # the value from mclust's own log densities
  expect_equal(h$merges$criterion[[1]], 4423.4, tolerance = 1e-4)
})

# Three components so far apart that each row's other two probabilities
# underflow to 0: every log ratio of the probabilities is infinite.
far_apart <- function() {
  mix <- list(pro = c(1, 1, 1) / 3, mean = matrix(c(0, 0, 100, 0, 200, 0), 2),
              sigma = array(diag(2), c(2, 2, 3)),
              data = cbind(c(0, 0.5, -1, 100, 99.5, 101, 200, 201, 199), 0))
  mix$z <- exp(log_posterior(mix, threads = 1L))
  mix
}

test_that("the hierarchy records the log path, keeps its log posterior and says so", {
  old <- options(kelvra.warn_zeros = FALSE)
  on.exit(options(old))
  mix <- far_apart()
  L <- log_posterior(mix)
  # own: the log posterior kelvra computed from the fit's parameters
  cases <- list(
    list(h = merge_hierarchy(as_mclust(mix), "cnst", "coda"), path = TRUE, own = TRUE),
    list(h = merge_hierarchy(as_mclust(mix), "cnst", "coda", log_posterior = L), path = TRUE,
         own = FALSE),
    list(h = merge_hierarchy(mix$z, "dich", "coda.norm", log_posterior = L), path = TRUE,
         own = FALSE),
    # no other score reads the logs
    list(h = merge_hierarchy(mix$z, "cnst", "entr", log_posterior = L), path = FALSE, own = FALSE),
    list(h = merge_hierarchy(as_mclust(gauss_mix(far = FALSE)), "prop", "coda", log_posterior = FALSE),
         path = FALSE, own = FALSE)
  )
  for (cs in cases) {
    expect_identical(cs$h$log_path, cs$path)
    expect_identical(cs$h$log_from_fit, cs$own)
    expect_identical(cs$h$log_posterior, if (cs$path) L)
    for (shown in list(capture.output(print(cs$h)), capture.output(print(summary(cs$h))))) {
      expect_identical(any(grepl("log ratios from the log posteriors", shown, fixed = TRUE)),
                       cs$path)
      expect_identical(any(grepl("log posteriors of the fit's parameters", shown, fixed = TRUE)),
                       cs$own)
    }
  }
})

test_that("a list(pro, mean, sigma, data) is merged by its log posteriors, with or without z", {
  old <- options(kelvra.warn_zeros = FALSE)
  on.exit(options(old))
  mix <- far_apart()
  L <- log_posterior(mix)
  bare <- mix[c("pro", "mean", "sigma", "data")]
  expect_identical(posterior_matrix(bare), exp(L))
  for (s in c("coda", "coda.norm")) {
    want <- merge_hierarchy(exp(L), "cnst", s, log_posterior = L)
    for (x in list(bare, mix)) {
      h <- merge_hierarchy(x, "cnst", s)
      expect_true(h$log_path)
      expect_identical(h$merges, want$merges)
    }
  }
  # the list's z, when it has one, as an Mclust fit's
  z <- mix$z
  z[] <- 1 / 3
  expect_identical(merge_hierarchy(c(bare, list(z = z)), "prop", "coda")$merges,
                   merge_hierarchy(as_mclust(c(bare, list(z = z))), "prop", "coda")$merges)
  expect_identical(posterior_matrix(c(bare, list(z = z)), recompute = TRUE), exp(L))
  expect_error(merge_hierarchy(bare[c("pro", "mean", "sigma")], "cnst", "coda"),
               "`x` must give its posterior: a list(pro, mean, sigma) needs it as `z`", fixed = TRUE)
})

test_that("the no-pair message names the remedy of its input", {
  old <- options(kelvra.warn_zeros = FALSE)
  on.exit(options(old))
  mix <- far_apart()
  no_data <- as_mclust(mix)
  no_data$data <- NULL
  cases <- list(
    list(x = as_mclust(mix), remedy = "log_posterior = NULL (the default) computes the log ratios"),
    list(x = no_data, remedy = "Give the fit's log posteriors as `log_posterior`"),
    list(x = mix$z, remedy = "replace_zeros() replaces them.")
  )
  for (cs in cases) {
    e <- tryCatch(merge_hierarchy(cs$x, "cnst", "coda", log_posterior = FALSE),
                  kelvra_no_pair = identity)
    expect_match(conditionMessage(e), paste0("whose log ratios are infinite; ", cs$remedy),
                 fixed = TRUE)
  }
  # the log path does not help other scores: their remedy stays the matrix one
  expect_match(kelvra:::zero_remedy(mix$z, "entr", as_mclust(mix), every = TRUE),
               "replace_zeros() replaces them.", fixed = TRUE)
})

test_that("an Mclust fit with a noise component has no log posterior of its Gaussians alone", {
  fit <- noisy_faithful(2, "VVV")$fit
  msg <- "`x` must be a Gaussian mixture without a noise component"
  expect_error(log_posterior(fit), msg, fixed = TRUE)
  # without its posterior, the proportions still tell
  no_z <- fit
  no_z$z <- NULL
  expect_error(log_posterior(no_z), msg, fixed = TRUE)
  # the default log path leaves such a fit to its probabilities
  h <- suppressMessages(merge_hierarchy(fit, "cnst", "coda"))
  expect_false(h$log_path)
})
