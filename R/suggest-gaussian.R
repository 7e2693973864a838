# suggest_k()'s rules that test the data of a Gaussian hierarchy: Hennig's
# (2010) dip test and prediction strength, with fpc's default cutoffs.

# fpc's cutoffs for these rules: a p-value, and a prediction strength.
tested_cutoffs <- c(dip = 0.05, dip.tantrum = 0.05, predictive = 0.75)

# The clusters before the first merge of `h` whose pair's observations fail
# the dip test (p-value below `cutoff`), 1 when none does.
suggest_by_dip <- function(h, rule, cutoff, data, M) {
  cutoff <- tested_cutoff(cutoff, rule)
  p <- merge_pvalues(h, rule, cutoff, data, M)
  if (length(p) > 0 && p[[length(p)]] < cutoff) h$n_components - length(p) + 1L else 1L
}

# The dip test's p-values of the merges of `h` in their order, up to the
# first below `cutoff`: each on the observations most probable under the
# components of its two clusters, on their discriminant direction. A
# cluster that claims fewer than two observations is joined untested
# (p-value 1): there is nothing to tell apart.
merge_pvalues <- function(h, rule, cutoff, data, M) {
  check_tested(h, rule, "ridge.ratio", "dipuni")
  pvalue <- if (rule == "dip") dip_uniform else dip_tantrum_pvalue(if (is.null(M)) 100L else M)
  x <- rule_data(h, data, rule)
  cl <- component_classes(h)
  k <- h$n_components
  p <- numeric(0)
  for (s in seq_len(k - 1L)) {
    pair <- h$levels[[k - s + 1L]][c(h$merges$first[[s]], h$merges$second[[s]])]
    side <- match(cl, pair[[1]], 0L) > 0
    kept <- side | match(cl, pair[[2]], 0L) > 0
    p[[s]] <- if (min(sum(side), sum(kept) - sum(side)) < 2) 1 else {
      pvalue(discriminant_projection(x[kept, , drop = FALSE], side[kept]))
    }
    if (p[[s]] < cutoff) break
  }
  p
}

# Hartigan's dip test with its p-value from the uniform, the least
# favourable unimodal distribution (diptest's interpolated table).
dip_uniform <- function(y) diptest::dip.test(y)$p.value

# Tantrum, Murua and Stuetzle's p-value, as fpc computes it: the dip of `y`
# against those of `M` samples from its kernel density estimate smoothed
# (in steps of a tenth of the bandwidth) until it has a single mode.
dip_tantrum_pvalue <- function(M) {
  M <- check_halvings(M)
  function(y) {
    fit <- stats::density(y)
    bw <- fit$bw
    while (!single_mode(fit$y)) {
      bw <- bw + fit$bw / 10
      fit <- stats::density(y, bw = bw)
    }
    # each sample rnorm(n, sample(y, n, replace = TRUE), bw), drawn natively
    # in that order (fpc's), so that a seed gives fpc's draws
    dips <- .Call("kelvra_tantrum_dips", y, bw, M, PACKAGE = "kelvra")
    (1 + sum(dips >= dip_statistic(y))) / (1 + M)
  }
}

# Hartigan's dip of `y`, diptest::dip()'s value to the bit.
dip_statistic <- function(y) .Call("kelvra_dip", y, PACKAGE = "kelvra")

# Whether the values `y` rise (or not) to one peak and then never rise
# again: after the first fall, no rise.
single_mode <- function(y) {
  step <- diff(y)
  first <- match(TRUE, step < 0)
  is.na(first) || all(step[first:length(step)] <= 0)
}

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
suggest_by_prediction <- function(h, cutoff, data, M) {
  check_tested(h, "predictive", c("demp", "ridge.ratio", "bhat", "ridge.uni"), "predictive")
  cutoff <- tested_cutoff(cutoff, "predictive")
  M <- check_halvings(if (is.null(M)) 50L else M)
  if (h$n_components == 1) return(1L)
  strength <- prediction_strengths(h, M)
  above <- which(strength > cutoff) + 1L
  if (length(above) == 0) 1L else max(above)
}

# The mean prediction strength of k = 2, ..., K clusters over `M` halvings.
# The halvings are drawn here, in order, so that a seed gives the same ones
# whatever plan of futures runs their refits.
prediction_strengths <- function(h, M) {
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
  halvings <- lapply(seq_len(M), function(l) sample(n, n))
  lean <- list(n_components = h$n_components, criterion = h$criterion, merged = h$merged)
  strengths <- replicate_lapply(halvings, halving_strengths, h = lean, refitter = refitter,
                                start = start / rowSums(start), future.seed = NULL,
                                packages = refitter$package)
  strengths <- matrix(unlist(strengths), ncol = M)
  failed <- sum(is.na(strengths[1, ]))
  if (failed == M) {
    fail("`rule = \"predictive\"`: the refit of model %s to half of the data failed in all %d halvings.",
         refitter$modelName, M)
  }
  if (failed > 0) {
    warning(sprintf("the refit of model %s to half of the data failed in %d of the %d halvings; the prediction strengths are the means over the other %d.",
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
  cutoff
}

check_halvings <- function(M) {
  if (!is_whole(M) || M < 1) fail("`M` must be a whole number of at least 1, not %s.", describe(M))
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
