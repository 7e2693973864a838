# suggest_k()'s rules that test the data of a Gaussian hierarchy: Hennig's
# (2010) dip test and prediction strength, with fpc's default cutoffs.

# fpc's cutoffs for these rules: a p-value, and a prediction strength; the
# core's table, read when the package loads.
tested_cutoffs <- NULL

# Reads the core's table of fpc's default cutoffs into the namespace, for
# .onLoad(): the library is not at hand while the package's code is read.
fill_cutoffs <- function() {
  ns <- topenv(environment())
  # once loaded, the namespace is sealed with them
  if (bindingIsLocked("tested_cutoffs", ns)) return(invisible())
  assign("gaussian_cutoffs", .Call("kelvra_default_cutoffs", FALSE, PACKAGE = "kelvra"), envir = ns)
  assign("tested_cutoffs", .Call("kelvra_default_cutoffs", TRUE, PACKAGE = "kelvra"), envir = ns)
}

# The clusters before the first merge of `h` whose pair's observations fail
# the dip test (p-value below `cutoff`), 1 when none does.
suggest_by_dip <- function(h, rule, cutoff, data, M) {
  dip_merges(h, rule, tested_cutoff(cutoff, rule), data, M)$k
}

# The dip test's p-values of the merges of `h` in their order, up to the
# first below `cutoff`.
merge_pvalues <- function(h, rule, cutoff, data, M) dip_merges(h, rule, cutoff, data, M)$pvalues

# The p-values of the merges and the k they suggest, list(pvalues, k), by
# the core's walk over the merges: each merge tested on the observations
# most probable under the components of its two clusters, on their
# discriminant direction (formed here, by R's linear algebra, as fpc forms
# it). A cluster that claims fewer than two observations is joined
# untested (p-value 1): there is nothing to tell apart.
dip_merges <- function(h, rule, cutoff, data, M) {
  check_tested(h, rule, "ridge.ratio", "dipuni")
  pvalue <- if (rule == "dip") dip_uniform else dip_tantrum_pvalue(if (is.null(M)) 100L else M)
  x <- rule_data(h, data, rule)
  test <- function(rows, side) pvalue(discriminant_projection(x[rows, , drop = FALSE], side))
  .Call("kelvra_dip_merges", component_classes(h) - 1L, merge_sides(h), h$n_components,
        cutoff, test, PACKAGE = "kelvra")
}

# For each merge of `h` (a column), 1 for the components of its first
# cluster, 2 for those of its second, 0 for the others.
merge_sides <- function(h) {
  k <- h$n_components
  vapply(seq_len(k - 1L), function(s) {
    level <- h$levels[[k - s + 1L]]
    side <- integer(k)
    side[level[[h$merges$first[[s]]]]] <- 1L
    side[level[[h$merges$second[[s]]]]] <- 2L
    side
  }, integer(k))
}

# Hartigan's dip test with its p-value from the uniform, the least
# favourable unimodal distribution: dip.test()'s interpolation of
# diptest's table, by the core.
dip_uniform <- function(y) {
  t <- dip_table()
  .Call("kelvra_dip_pvalue", y, t$sizes, t$probs, t$quantiles, PACKAGE = "kelvra")
}

dip_tables <- new.env(parent = emptyenv())

# diptest's table of the quantiles of the dip of n uniform observations, as
# dip.test() reads it, once a session.
dip_table <- function() {
  if (is.null(dip_tables$diptest)) {
    q <- readRDS(system.file("extraData", "qDiptab.rds", package = "diptest", mustWork = TRUE))
    dn <- dimnames(q)
    dip_tables$diptest <- list(sizes = as.integer(dn[["n"]]), probs = as.numeric(dn[["Pr"]]),
                               quantiles = as.vector(q))
  }
  dip_tables$diptest
}

# Tantrum, Murua and Stuetzle's p-value, as fpc computes it, by the core:
# the dip of `y` against those of `M` samples from its kernel density
# estimate (R's density()) smoothed, in steps of a tenth of the first
# bandwidth, until it has a single mode. Each sample is
# rnorm(n, sample(y, n, replace = TRUE), bw), drawn natively in that order
# (fpc's), so that a seed gives fpc's draws.
dip_tantrum_pvalue <- function(M) {
  M <- check_halvings(M)
  function(y) {
    .Call("kelvra_tantrum_pvalue", y, stats::bw.nrd0(y), M,
          function(bw) stats::density(y, bw = bw)$y, PACKAGE = "kelvra")
  }
}

# Hartigan's dip of `y`, diptest::dip()'s value to the bit.
dip_statistic <- function(y) .Call("kelvra_dip", y, PACKAGE = "kelvra")

# The observations `x` of two clusters (`side` TRUE for the first) on
# their first discriminant coordinate, the direction that best separates
# them relative to their pooled within-cluster scatter W (the data
# themselves in one dimension). Formed as fpc's discrcoord() forms it (W's
# eigenvalues floored at 1e-6): the dip ignores the direction's scale and
# sign, but Tantrum's draws do not, and so a seed gives fpc's p-value.
discriminant_projection <- function(x, side) {
  if (ncol(x) == 1) return(x[, 1])
  n <- nrow(x)
  w <- (sum(side) - 1) * stats::cov(x[side, , drop = FALSE]) +
    (sum(!side) - 1) * stats::cov(x[!side, , drop = FALSE])
  e <- eigen(w, symmetric = TRUE)
  root <- t(e$vectors %*% diag(sqrt(ifelse(abs(e$values) < 1e-6, 1e-6, e$values))))
  inverse <- solve(root)
  between <- t(inverse) %*% ((n - 1) * stats::cov(x) - w) %*% inverse
  v <- eigen(between, symmetric = TRUE)$vectors[, 1]
  drop(x %*% (inverse %*% v * sqrt(n - 2)))
}

# The component each observation is most probable under (the first of equal
# ones), 0 for those the noise claims, as mclust classifies them.
component_classes <- function(h) {
  p <- if (is.null(h$noise)) h$posterior else cbind(h$posterior, h$noise)
  cl <- max.col(p, ties.method = "first")
  cl[cl > h$n_components] <- 0L
  cl
}

# fpc's "predictive": the most clusters whose prediction strength, averaged
# over `M` random halvings of the observations, exceeds `cutoff`; 1 when none.
suggest_by_prediction <- function(h, cutoff, data, M, progress = FALSE) {
  check_tested(h, "predictive", c("demp", "ridge.ratio", "bhat", "ridge.uni"), "predictive")
  if (!is.null(data)) {
    fail("`data` goes with the dip rules: `rule = \"predictive\"` refits the Mclust fit to halves of the data it was fitted to, which it keeps.")
  }
  cutoff <- tested_cutoff(cutoff, "predictive")
  M <- check_halvings(if (is.null(M)) 50L else M)
  if (h$n_components == 1) return(1L)
  strength <- prediction_strengths(h, M, progress = progress)
  above <- which(strength > cutoff) + 1L
  if (length(above) == 0) 1L else max(above)
}

# The mean prediction strength of k = 2, ..., K clusters over `M` halvings,
# with `progress` one progressr step per halving. The halvings are drawn
# here, in order, so that a seed gives the same ones whatever plan of
# futures runs their refits; at most about `batch` drawn integers are held
# at once.
prediction_strengths <- function(h, M, batch = 2^24, progress = FALSE) {
  refitter <- mixture_refitter(h$fit)
  if (is.null(refitter)) {
    fail("`rule = \"predictive\"` refits the mixture to halves of its data: `h` must be built from an Mclust fit whose data are at hand.")
  }
  # fpc leaves the noise's observations out, and fits Gaussians alone
  rows <- which(component_classes(h) > 0)
  start <- h$posterior[rows, , drop = FALSE]
  refitter$data <- as.matrix(refitter$data)[rows, , drop = FALSE]
  refitter$Vinv <- NULL
  n <- length(rows)
  lean <- list(n_components = h$n_components, criterion = h$criterion, merged = h$merged)
  start <- start / rowSums(start)
  progress <- replicate_progress(progress, M)
  strengths <- vector("list", M)
  # in batches, in order: the same halvings as drawing them all first,
  # without M x n integers at once
  size <- max(1L, min(M, batch %/% max(n, 1L)))
  for (from in seq(1, M, by = size)) {
    at <- from:min(M, from + size - 1)
    halvings <- lapply(at, function(l) sample(n, n))
    strengths[at] <- replicate_lapply(halvings, halving_strengths, h = lean,
                                      refitter = refitter, start = start, future.seed = NULL,
                                      packages = refitter$package, progress = progress)
  }
  strengths <- matrix(unlist(strengths), ncol = M)
  failed <- sum(is.na(strengths[1, ]))
  if (failed == M) {
    fail("`rule = \"predictive\"`: the refit of model %s to half of the data failed in all %d halvings. EM need not converge on half the data under this model: a fit with fewer components, or of another covariance model (fpc chooses each half's by BIC), may refit where this one does not.",
         refitter$modelName, M)
  }
  if (failed > 0) {
    warning(sprintf("the refit of model %s to half of the data failed in %d of the %d halvings; the prediction strengths are the means over the other %d. EM need not converge on half the data under this model: a fit with fewer components, or of another covariance model (fpc chooses each half's by BIC), may refit where this one does not.",
                    refitter$modelName, failed, M, M - failed), call. = FALSE)
  }
  rowMeans(strengths, na.rm = TRUE)
}

# The prediction strengths of k = 2, ..., K of one halving (`perm` cut in
# two), the mean of the two halves'; NA when a refit fails (EM need not
# converge on a half), and only then: a time limit or an interrupt ends the
# call (refit_or_failure()). Nothing once the call has ended
# (stop_replicates()).
halving_strengths <- function(perm, h, refitter, start, progress, stop_file) {
  if (file.exists(stop_file)) return(NULL)
  on.exit(progress())
  halves <- list(perm[seq_len(length(perm) %/% 2)], perm[-seq_len(length(perm) %/% 2)])
  refit_or_failure({
    fits <- lapply(halves, function(r) half_hierarchy(h, refitter, r, start[r, , drop = FALSE]))
    clusterings <- lapply(1:2, function(i) {
      half_clusters(fits[[i]], fits[[3L - i]], refitter$data[halves[[i]], , drop = FALSE])
    })
    .Call("kelvra_halving_strengths", clusterings, h$n_components, PACKAGE = "kelvra")
  }, function(e) rep(NA_real_, h$n_components - 1L))
}

# The Gaussians of the mixture refitted (the fit's model, EM started from
# its posterior) to rows `r` of the data, and their levels and merges by
# `h`'s criterion and merge rule.
half_hierarchy <- function(h, refitter, r, start) {
  g <- refit_gaussians(refitter, r, start, h$n_components)
  sample <- if (identical(h$merged, "data")) refitter$data[r, , drop = FALSE]
  built <- gaussian_levels(g, h$criterion, sample = sample)
  list(gaussian = g, levels = built$levels, merges = built$merges)
}

# One half's clusterings, as the native pair counting takes them: the most
# probable own component of each of its observations `x`, own's merges, and
# the cluster `other`'s hierarchy predicts for each at k = 2, ..., K (an
# observation's most probable cluster there).
half_clusters <- function(own, other, x) {
  predicted <- gaussians_posterior(other$gaussian, x)
  theirs <- vapply(2:length(own$levels), function(k) {
    max.col(cluster_sums(predicted, other$levels[[k]]), ties.method = "first")
  }, integer(nrow(x)))
  list(max.col(own$gaussian$z, ties.method = "first"), own$merges$first, own$merges$second,
       theirs)
}

cluster_sums <- function(p, level) {
  vapply(level, function(cols) rowSums(p[, cols, drop = FALSE]), numeric(nrow(p)))
}

# `h` must be a Gaussian hierarchy of one of `criteria`, with diptest at hand
# for the dip test's p-value.
check_tested <- function(h, rule, criteria, fpc_method) {
  if (is.null(h$criterion) || !h$criterion %in% criteria) {
    fail("`rule = \"%s\"` stops the merging of fpc's \"%s\": `h` must be a hierarchy of a Gaussian mixture by `criterion = %s`, not %s.",
         rule, fpc_method, paste0("\"", criteria, "\"", collapse = " or "),
         if (is.null(h$criterion)) sprintf("of weight \"%s\" and score \"%s\"", h$weight, h$score)
         else sprintf("by \"%s\"", h$criterion))
  }
  if (rule == "dip" && !requireNamespace("diptest", quietly = TRUE)) {
    fail("`rule = \"%s\"` needs the package diptest for the dip test's p-value; install it.", rule)
  }
}

tested_cutoff <- function(cutoff, rule) {
  if (is.null(cutoff)) return(tested_cutoffs[[rule]])
  if (!is.numeric(cutoff) || length(cutoff) != 1 || is.na(cutoff)) {
    fail("`cutoff` must be a single number, not %s.", describe(cutoff))
  }
  # a p-value below 0 or above 1 would stop never or at once, whatever the test
  if (rule != "predictive" && (cutoff < 0 || cutoff > 1)) {
    fail("`cutoff` of `rule = \"%s\"` is a p-value and must be between 0 and 1, not %s.",
         rule, describe(cutoff))
  }
  cutoff
}

# The draws are counted in R's integers.
check_halvings <- function(M) {
  if (!is_whole(M) || M < 1) fail("`M` must be a whole number of at least 1, not %s.", describe(M))
  if (M > .Machine$integer.max) {
    fail("`M` must be a whole number of at most %d, not %s.", .Machine$integer.max, describe(M))
  }
  as.integer(M)
}

# The observations of `h` for a rule that tests them: `data`, else those
# the hierarchy or its fit keeps, checked against its posterior.
rule_data <- function(h, data, rule) {
  if (is.null(data)) data <- h$data
  fit <- h$fit
  if (is.null(data) && is.list(fit)) data <- if (inherits(fit, "mixEM")) fit$x else fit$data
  if (is.null(data)) {
    fail("`rule = \"%s\"` tests the observations: give them as `data`, or build `h` from an Mclust fit that keeps them.",
         rule)
  }
  if (is.null(h$posterior)) {
    fail("`rule = \"%s\"` classifies the observations: `h` must keep a posterior matrix (give the list a `z`).",
         rule)
  }
  gaussian_sample(fit, h$gaussian, data)
}
