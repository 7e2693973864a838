#' Merge the components of many samples' fits into shared clusters
#'
#' Each sample of a cohort is fitted on its own; `merge_samples()` pools
#' the components of all the fits into one Gaussian mixture and merges
#' them, by a Gaussian criterion (see [gaussian_criteria]), into one
#' hierarchy whose clusters mean the same thing in every sample. Its leaves
#' are the samples' components, named `sample:component`.
#'
#' The pooled mixture's proportions are each fit's proportions times its
#' sample's weight: `"equal"` gives every sample the weight \eqn{1/S} (the
#' same total, whatever its size), `"size"` weights a sample by its number
#' of observations (an `Mclust` fit's `n`, the rows of a `mixEM` fit's `x`,
#' of a list's `z` or else its `data`), and a numeric vector gives the
#' weights (positive and finite, named by the samples or in the order of
#' `fits`), scaled to sum to 1. A fit's proportions are taken as it gives
#' them: they sum to 1, except for an `Mclust` fit with noise, whose noise
#' is left out. One sample of weight 1 gives the hierarchy of
#' `merge_hierarchy(fit, criterion = )`, merge for merge.
#'
#' The result is a hierarchy as `merge_hierarchy()` makes one: `print()`,
#' `summary()`, `plot()`, [as.hclust()][as.hclust.kelvra_hierarchy()],
#' [suggest_k()] and [cut_hierarchy()] work on it, and
#' [predict()][predict.kelvra_hierarchy()] takes new observations by the
#' pooled mixture. [leaf_clusters()], [sample_labels()],
#' [cluster_abundance()] and [shared_template()] read the shared clusters
#' at any k.
#'
#' `criterion = "demp"` is refused: it compares the components through one
#' posterior of all the observations, and per-sample fits have none across
#' samples. With `merged = "data"` every fit must bring its observations
#' and posterior (an `Mclust` fit keeps both, a `mixEM` fit its `x`, a list
#' its `data` and `z`); the samples' observations are stacked in the order
#' of `fits`, each weighted by its own fit's posterior and by nothing of the
#' other samples' components.
#'
#' @param fits a named list of per-sample Gaussian fits, each anything
#'   `merge_hierarchy(criterion = )` takes: an `Mclust` fit, a `mixEM` fit
#'   or a `list(pro, mean, sigma)` (optionally with `z` and `data`). The
#'   names, one per sample, must be unique and not empty; every fit must
#'   have the same dimension.
#' @param criterion `"bhat"`, `"ridge.ratio"` or `"ridge.uni"`.
#' @param sample_weights `"equal"`, `"size"` or a numeric vector of one
#'   weight per sample.
#' @param merged `"moments"` or `"data"`, as for [merge_hierarchy()].
#' @param threads threads for the criteria, as for [merge_hierarchy()]; the
#'   results are the same for every count.
#' @param progress as for [merge_hierarchy()].
#' @return A `kelvra_hierarchy` (of class `c("kelvra_samples",
#'   "kelvra_hierarchy")`) over all the leaves, with besides
#'   \describe{
#'     \item{`samples`}{the samples' names, in the order of `fits`.}
#'     \item{`sample_weights`}{their weights, summing to 1.}
#'     \item{`weights_rule`}{how they were given: `"equal"`, `"size"` or
#'       `"numeric"`.}
#'     \item{`leaves`}{a data frame with one row per leaf: `leaf`,
#'       `sample`, `component` (the component's name in its fit) and
#'       `weight` (its proportion in the pooled mixture).}
#'     \item{`fits`}{the fits as given, and `sample_gaussians` their
#'       components.}
#'   }
#' @seealso [leaf_clusters()], [gaussian_criteria].
#' @examples
#' one <- list(pro = c(0.6, 0.4), mean = matrix(c(0, 0, 5, 5), 2),
#'             sigma = array(diag(2), c(2, 2, 2)))
#' two <- list(pro = c(0.3, 0.7), mean = matrix(c(0.2, 0, 5, 5.3), 2),
#'             sigma = array(diag(2), c(2, 2, 2)))
#' h <- merge_samples(list(a = one, b = two))
#' h
#' leaf_clusters(h, 2)
#' @export
merge_samples <- function(fits, criterion = "bhat", sample_weights = "equal",
                          merged = c("moments", "data"), threads = kelvra_threads(),
                          progress = getOption("kelvra.progress", TRUE)) {
  criterion <- check_criterion(criterion)
  if (criterion == "demp") {
    fail("`criterion` must be \"bhat\", \"ridge.ratio\" or \"ridge.uni\" for the fits of several samples: \"demp\" compares components through one posterior of all the observations, which per-sample fits do not have.")
  }
  merged <- check_choice(merged, c("moments", "data"), "merged")
  progress <- check_flag(progress, "progress")
  threads <- check_threads(threads)
  samples <- check_sample_names(fits)
  gs <- lapply(samples, function(s) in_sample(s, gaussian_parameters(fits[[s]])))
  names(gs) <- samples
  check_sample_dimensions(gs)
  w <- sample_weights_of(sample_weights, fits, gs)
  pooled <- pooled_mixture(gs, w)
  if (merged == "data") pooled <- c(pooled, stacked_data(fits, gs))
  h <- gaussian_hierarchy(pooled, criterion, progress, match.call(), merged, threads = threads)
  h$components <- pooled$leaves$leaf
  h$gaussian$names <- h$components
  h$samples <- samples
  h$sample_weights <- w
  h$weights_rule <- if (is.character(sample_weights)) sample_weights else "numeric"
  h$leaves <- pooled$leaves
  h$fits <- fits
  h$sample_gaussians <- gs
  class(h) <- c("kelvra_samples", "kelvra_hierarchy")
  h
}

# The names of `fits`: there, not empty, unique.
check_sample_names <- function(fits) {
  if (!is.list(fits) || is.object(fits) || length(fits) < 1) {
    fail("`fits` must be a named list of the samples' fits, not %s.", describe(fits))
  }
  nm <- names(fits)
  if (is.null(nm) || anyNA(nm) || any(nm == "")) {
    fail("`fits` must name every sample: give the list names, one per sample.")
  }
  if (anyDuplicated(nm)) {
    fail("`fits` must name each sample once; \"%s\" is named twice.", nm[anyDuplicated(nm)])
  }
  nm
}

# A sample's errors name the sample.
in_sample <- function(sample, expr) {
  withCallingHandlers(expr, error = function(e) {
    fail("`fits$%s`: %s", sample, conditionMessage(e))
  })
}

check_sample_dimensions <- function(gs) {
  d <- vapply(gs, function(g) dim(g$mean)[[1L]], integer(1))
  if (any(d != d[[1L]])) {
    bad <- which(d != d[[1L]])[[1L]]
    fail("every fit must have the same dimension: sample \"%s\" has %d, sample \"%s\" %d.",
         names(gs)[[1L]], d[[1L]], names(gs)[[bad]], d[[bad]])
  }
}

# The samples' weights, summing to 1, named by sample.
sample_weights_of <- function(sample_weights, fits, gs) {
  samples <- names(gs)
  s <- length(samples)
  w <- if (identical(sample_weights, "equal")) {
    rep(1 / s, s)
  } else if (identical(sample_weights, "size")) {
    n <- vapply(samples, function(x) sample_size(fits[[x]], gs[[x]]), numeric(1))
    if (anyNA(n)) {
      fail("`sample_weights = \"size\"` needs each sample's number of observations, and the fit of sample \"%s\" does not say it: give it a `z` or `data`, or give the weights as numbers.",
           samples[is.na(n)][[1L]])
    }
    n / sum(n)
  } else if (is.numeric(sample_weights) && !is.object(sample_weights)) {
    numeric_weights(sample_weights, samples)
  } else {
    fail("`sample_weights` must be \"equal\", \"size\" or a numeric vector of one weight per sample, not %s.",
         describe(sample_weights))
  }
  names(w) <- samples
  w
}

numeric_weights <- function(w, samples) {
  if (length(w) != length(samples) || !all(is.finite(w)) || any(w <= 0)) {
    fail("`sample_weights` must hold one positive, finite weight per sample (%d), not %s.",
         length(samples), describe(w))
  }
  if (!is.null(names(w))) {
    if (!setequal(names(w), samples) || anyDuplicated(names(w))) {
      fail("`sample_weights` must be named by the samples of `fits` (%s), once each.",
           quoted(samples))
    }
    w <- w[samples]
  }
  w <- as.double(w)
  w / sum(w)
}

# The number of observations a fit says it has, NA where it does not.
sample_size <- function(fit, g) {
  if (inherits(fit, "Mclust") && !is.null(unclass(fit)$n)) return(as.double(unclass(fit)$n))
  if (inherits(fit, "mixEM") && !is.null(fit$x)) return(as.double(NROW(fit$x)))
  if (!is.null(g$z)) return(as.double(nrow(g$z)))
  if (is.list(fit) && !is.object(fit) && !is.null(fit$data)) return(as.double(NROW(fit$data)))
  NA_real_
}

# One mixture of every sample's components, each sample's proportions
# scaled by its weight, and the table of its leaves.
pooled_mixture <- function(gs, w) {
  samples <- names(gs)
  pro <- unlist(lapply(samples, function(s) gs[[s]]$pro * w[[s]]), use.names = FALSE)
  mean <- do.call(cbind, lapply(gs, function(g) g$mean))
  dimnames(mean) <- NULL
  d <- nrow(mean)
  sigma <- array(unlist(lapply(gs, function(g) g$sigma), use.names = FALSE),
                 c(d, d, length(pro)))
  k <- vapply(gs, function(g) length(g$pro), integer(1))
  component <- unlist(lapply(gs, function(g) g$names), use.names = FALSE)
  sample <- rep(samples, k)
  leaves <- data.frame(leaf = paste0(sample, ":", component), sample = sample,
                       component = component, weight = pro, stringsAsFactors = FALSE)
  list(pro = pro, mean = mean, sigma = sigma, leaves = leaves)
}

# The samples' observations stacked and their posteriors block by block,
# for merged = "data": each observation weighted by its own sample's fit.
stacked_data <- function(fits, gs) {
  parts <- lapply(names(gs), function(s) {
    g <- gs[[s]]
    if (!is.null(g$noise)) {
      fail("`fits$%s`: `merged = \"data\"` takes fits without a noise component.", s)
    }
    in_sample(s, list(x = gaussian_sample(fits[[s]], g, NULL), z = g$z))
  })
  n <- vapply(parts, function(p) nrow(p$z), integer(1))
  k <- vapply(parts, function(p) ncol(p$z), integer(1))
  z <- matrix(0, sum(n), sum(k))
  rows <- cumsum(c(0L, n))
  cols <- cumsum(c(0L, k))
  for (i in seq_along(parts)) {
    z[rows[[i]] + seq_len(n[[i]]), cols[[i]] + seq_len(k[[i]])] <- parts[[i]]$z
  }
  list(z = z, data = do.call(rbind, lapply(parts, function(p) p$x)))
}

check_samples_hierarchy <- function(h) {
  if (!inherits(h, "kelvra_samples")) {
    fail("`h` must be a hierarchy of several samples made by merge_samples(), not an object of class \"%s\".",
         class(h)[[1]])
  }
  h
}

#' The shared clusters of a hierarchy of samples
#'
#' At k shared clusters (by default [suggest_k()]'s), what the clusters of
#' [merge_samples()] are made of and what each sample holds of them.
#'
#' `leaf_clusters()` gives each leaf its shared cluster (1 to k, numbered
#' as [cut_hierarchy()] numbers them). `sample_labels()` labels each
#' observation of a sample with the shared cluster of its most probable
#' component under the sample's own fit: its posterior `z`, or the fit's
#' posterior of `data[[sample]]` where that is given (a new sample's
#' observations are labelled by [shared_template()] instead). Observations
#' an `Mclust` fit's noise claims are labelled 0. `cluster_abundance()`
#' tabulates the samples against the shared clusters: the proportion of
#' each sample in each cluster (its leaves' weights over the sample's, so
#' every sample's proportions sum to 1), the number of its observations
#' labelled there (`NA` for a sample without observations at hand) and
#' whether the sample has a component there at all (`present`). The long
#' layout has one row per sample and cluster; the wide one a samples x
#' clusters matrix each of counts and proportions, as differential
#' abundance tools take them.
#'
#' `shared_template()` gives one Gaussian per shared cluster, the moments
#' of its leaves (or, for `merged = "data"`, re-estimated from the stacked
#' observations), with the cluster's summed weight as its proportion;
#' `predict()` labels a new sample's observations by the template's most
#' probable cluster.
#'
#' @param h a hierarchy made by [merge_samples()].
#' @param k the number of shared clusters; by default `suggest_k(h)`.
#' @param data `NULL`, or a named list of observation matrices for some of
#'   the samples, labelled by their fits in place of the fits' own
#'   posteriors.
#' @param layout `"long"` or `"wide"`.
#' @return `leaf_clusters()`: a data frame with one row per leaf, `leaf`,
#'   `sample`, `component`, `cluster` and `weight`. `sample_labels()`: a
#'   named list with an integer vector for each sample whose posterior or
#'   data is at hand. `cluster_abundance()`: the long data frame (`sample`,
#'   `cluster`, `count`, `proportion`, `present`) or the wide list
#'   (`count`, `proportion`). `shared_template()`: a `kelvra_template`, a
#'   list of `pro`, `mean` (d x k) and `sigma` (d x d x k).
#' @examples
#' one <- list(pro = c(0.6, 0.4), mean = matrix(c(0, 0, 5, 5), 2),
#'             sigma = array(diag(2), c(2, 2, 2)))
#' two <- list(pro = c(0.3, 0.7), mean = matrix(c(0.2, 0, 5, 5.3), 2),
#'             sigma = array(diag(2), c(2, 2, 2)))
#' h <- merge_samples(list(a = one, b = two))
#' leaf_clusters(h, 2)
#' cluster_abundance(h, 2, layout = "wide")
#' predict(shared_template(h, 2), rbind(c(0, 0.5), c(4, 6)))
#' @name leaf_clusters
NULL

#' @rdname leaf_clusters
#' @export
leaf_clusters <- function(h, k = suggest_k(h)) {
  check_samples_hierarchy(h)
  k <- checked_k(k, h$n_components, missing(k))
  leaves <- h$leaves
  data.frame(leaf = leaves$leaf, sample = leaves$sample, component = leaves$component,
             cluster = unname(cut_hierarchy(h, k)), weight = leaves$weight,
             stringsAsFactors = FALSE)
}

#' @rdname leaf_clusters
#' @export
sample_labels <- function(h, k = suggest_k(h), data = NULL) {
  check_samples_hierarchy(h)
  k <- checked_k(k, h$n_components, missing(k))
  labels_at(h, unname(cut_hierarchy(h, k)), check_sample_data(h, data))
}

# The shared cluster of each observation of every sample at hand, from the
# clusters `cluster` of the leaves.
labels_at <- function(h, cluster, data) {
  out <- list()
  for (s in h$samples) {
    z <- sample_posterior(h, s, data[[s]])
    if (is.null(z)) next
    own <- cluster[h$leaves$sample == s]
    g <- h$sample_gaussians[[s]]
    label <- own[max.col(z$z, ties.method = "first")]
    # as classify(): the noise wins where it is above every component
    if (!is.null(z$noise)) label[z$noise > apply(z$z, 1, max)] <- 0L
    out[[s]] <- as.integer(label)
  }
  out
}

# The posterior of sample `s`'s components (and its noise column, or NULL):
# of `x` when given, else the fit's own; NULL when neither is at hand.
sample_posterior <- function(h, s, x) {
  g <- h$sample_gaussians[[s]]
  fit <- h$fits[[s]]
  k <- length(g$pro)
  if (is.null(x)) return(if (!is.null(g$z)) list(z = g$z, noise = g$noise))
  if (inherits(fit, c("Mclust", "mixEM"))) {
    p <- in_sample(s, posterior_matrix(fit, newdata = x))
    return(list(z = p[, seq_len(k), drop = FALSE], noise = if (ncol(p) > k) p[, ncol(p)]))
  }
  # the core's log posterior, as the Python package labels them
  list(z = log_posterior(g[c("pro", "mean", "sigma")], data = x), noise = NULL)
}

check_sample_data <- function(h, data) {
  if (is.null(data)) return(list())
  if (!is.list(data) || is.data.frame(data) || is.null(names(data)) ||
      !all(names(data) %in% h$samples)) {
    fail("`data` must be a list of observation matrices named by samples of `h` (%s).",
         quoted(h$samples))
  }
  d <- nrow(h$gaussian$mean)
  lapply(stats::setNames(nm = names(data)), function(s) {
    x <- data[[s]]
    x <- if (is.data.frame(x)) as.matrix(x) else if (is.null(dim(x)) && d == 1) matrix(x) else x
    if (!is.numeric(x) || !is.matrix(x) || ncol(x) != d || !all(is.finite(x))) {
      fail("`data$%s` must be a numeric matrix of finite values with one column per dimension (%d).",
           s, d)
    }
    x
  })
}

#' @rdname leaf_clusters
#' @export
cluster_abundance <- function(h, k = suggest_k(h), layout = c("long", "wide"), data = NULL) {
  check_samples_hierarchy(h)
  k <- checked_k(k, h$n_components, missing(k))
  layout <- check_choice(layout, c("long", "wide"), "layout")
  cluster <- unname(cut_hierarchy(h, k))
  samples <- factor(h$leaves$sample, levels = h$samples)
  weight <- tapply(h$leaves$weight, list(samples, factor(cluster, levels = seq_len(k))), sum)
  weight[is.na(weight)] <- 0
  proportion <- weight / rowSums(weight)
  labels <- labels_at(h, cluster, check_sample_data(h, data))
  count <- matrix(NA_integer_, length(h$samples), k)
  for (s in names(labels)) {
    count[match(s, h$samples), ] <- tabulate(labels[[s]], nbins = k)
  }
  dimnames(count) <- dimnames(proportion) <- list(h$samples, as.character(seq_len(k)))
  if (layout == "wide") return(list(count = count, proportion = unclass(proportion)))
  data.frame(sample = rep(h$samples, k), cluster = rep(seq_len(k), each = length(h$samples)),
             count = as.vector(count), proportion = as.vector(proportion),
             present = as.vector(weight > 0), stringsAsFactors = FALSE)
}

#' @rdname leaf_clusters
#' @export
shared_template <- function(h, k = suggest_k(h)) {
  check_samples_hierarchy(h)
  k <- checked_k(k, h$n_components, missing(k))
  g <- merged_gaussians(h, k)
  structure(list(pro = g$pro, mean = g$mean, sigma = g$sigma), class = "kelvra_template")
}

#' @rdname leaf_clusters
#' @param object a template made by `shared_template()`.
#' @param newdata a new sample's observations, a numeric matrix with one
#'   column per dimension.
#' @param ... not used.
#' @export
predict.kelvra_template <- function(object, newdata, ...) {
  d <- nrow(object$mean)
  x <- if (is.data.frame(newdata)) as.matrix(newdata) else newdata
  if (is.null(dim(x)) && d == 1) x <- matrix(x)
  if (!is.numeric(x) || !is.matrix(x) || ncol(x) != d || !all(is.finite(x))) {
    fail("`newdata` must be a numeric matrix of finite values with one column per dimension (%d).",
         d)
  }
  # the core's log posterior: the same labels as the Python package's
  max.col(log_posterior(unclass(object), data = x), ties.method = "first")
}
