#' Gaussian criteria: merging by the components' geometry
#'
#' For a Gaussian mixture, `merge_hierarchy(x, criterion = )` and
#' `criterion_matrix(x, criterion = )` use the fitted components' proportions,
#' means and covariance matrices instead of the posterior matrix, with one
#' of four criteria of Hennig (2010):
#'
#' \describe{
#'   \item{`"bhat"`}{the Bhattacharyya bound on the misclassification
#'     probability of two Gaussians, \eqn{\exp(-D)} with the Bhattacharyya
#'     distance \deqn{D = \frac18 d^\top S^{-1} d + \frac12 \log
#'     \frac{\det S}{\sqrt{\det S_1 \det S_2}},} where \eqn{d = m_1 - m_2}
#'     and \eqn{S = (S_1 + S_2) / 2} (Bhattacharyya 1943). It is 1 for equal
#'     Gaussians and falls towards 0 as they separate.}
#'   \item{`"ridge.ratio"`}{the ridgeline ratio (Ray and Lindsay 2005).
#'     Every mode of the mixture \eqn{p_1 N(m_1, S_1) + p_2 N(m_2, S_2)} lies
#'     on its ridgeline \deqn{x(\alpha) = [(1 - \alpha) S_1^{-1} + \alpha
#'     S_2^{-1}]^{-1} [(1 - \alpha) S_1^{-1} m_1 + \alpha S_2^{-1} m_2],
#'     \quad \alpha \in [0, 1].} The ratio is the lowest density along it
#'     between the two modes nearest its ends over the lower of those two
#'     modes, and 1 where the density along it has a single mode. The modes
#'     and the lowest point are found on a grid in \eqn{\alpha} (1,001 even
#'     steps, and 40 points per decade towards an end where a much narrower
#'     or wider component packs its mode, down to \eqn{10^{-300}} from
#'     \eqn{\alpha = 0}; a pair whose modes pack at the other end is taken
#'     the other way round), then located to \eqn{10^{-6}} in \eqn{\alpha},
#'     or a thousandth of a grid step where that is finer, by
#'     golden-section search. Two clusters whose variances along some
#'     direction differ by more than a factor of \eqn{10^{280}}, or by more
#'     than \eqn{10^{10}} one way along one direction and the other way
#'     along another, are refused with an error: their modes lie beyond the
#'     grid.}
#'   \item{`"ridge.uni"`}{merging while the pair's mixture is unimodal along
#'     its ridgeline (fpc's `"ridge.uni"`): a pair's value is its
#'     Bhattacharyya bound (as `"bhat"`) where the mixture has one mode on
#'     the ridgeline grid of `"ridge.ratio"`, and that bound minus 1 where it
#'     has more. Unimodal pairs, valued from 0 to 1, are so joined before any
#'     other, the closest by the bound first, and Hennig's rule stops at the
#'     first merge below 0, where no pair is unimodal; the hierarchy goes on
#'     by the bound of the multimodal pairs. fpc, after its first merge,
#'     considers only the pairs of the cluster just joined, and can stop with
#'     a unimodal pair left; kelvra merges while any pair is unimodal. The
#'     merges then differ, and either may stop with more clusters:
#'     `Mclust(log(rivers), G = 7, modelNames = "E")` gives kelvra 3 and
#'     fpc 2.}
#'   \item{`"demp"`}{Hennig's DEMP estimate of the misclassification
#'     probability, from the fit's posterior \eqn{z} and proportions
#'     \eqn{p}: \deqn{\max\left(\frac{\sum_{i: z_{i1} \ge z_{i2}} z_{i2}}{N
#'     p_2}, \frac{\sum_{i: z_{i2} \ge z_{i1}} z_{i1}}{N p_1}\right),}
#'     the share of cluster 2's posterior mass on the observations cluster 1
#'     would claim over the pair, or the other way round (fpc's `"demp"`,
#'     its `zmisclassification.matrix()`). A joined cluster's posterior is
#'     the sum of its parts' columns and its proportion the sum of theirs,
#'     under either `merged` rule. It needs the posterior: an `Mclust` or
#'     `mixEM` fit keeps it, a list gives it as `z`. For a Gaussian mixture
#'     `criterion = "demp"` is this DEMP; a posterior matrix is merged by
#'     the weight-and-score DEMP with `score = "demp"`, which weighs the
#'     observations differently and gives other values.}
#' }
#'
#' At every level the pair with the largest value is joined. Among equal
#' values (a ridgeline ratio of 1, for every pair whose mixture is
#' unimodal, is common) the first in the order (1, 2), (1, 3), (2, 3),
#' (1, 4), (2, 4), (3, 4), ... wins, by columns of the upper triangle, as
#' fpc's `mergenormals()` breaks ties; positions are those of the level's
#' clusters, ordered by their first component. These criteria are
#' symmetric, so the order of the two clusters of a merge is that of their
#' positions. The joined cluster's proportion is the sum of its parts'; its
#' mean and covariance follow `merged`:
#'
#' \describe{
#'   \item{`"moments"`}{(the default) the Gaussian that matches the moments
#'     of its components: the pooled mean and the pooled covariance plus the
#'     spread of the means, from the fitted parameters alone.}
#'   \item{`"data"`}{re-estimated from the observations weighted by the
#'     cluster's summed posterior \eqn{w_i}: the weighted mean and the
#'     weighted covariance \eqn{\sum_i w_i (x_i - m)(x_i - m)^\top / \sum_i
#'     w_i}, as fpc's `mergenormals()` forms it (`cov.wt(x, w, method =
#'     "ML")`). Components not yet joined keep their fitted parameters. The
#'     data come from `data =`, or from the fit (an `Mclust` fit keeps
#'     them, a `mixEM` fit as its `x`, a list as its `data`); the posterior
#'     from the fit (or the list's `z`). It costs
#'     \eqn{O(N d^2)} per merge.}
#' }
#'
#' The two coincide, up to rounding and EM's convergence, where each fitted
#' component is itself the weighted mean and covariance of the data under
#' its posterior column and its proportion the column's mean: the
#' unconstrained models (mclust's `"V"` and `"VVV"`, mixtools' fits). For
#' the constrained ones (`"E"`, `"EII"`, `"VVI"`, `"EEE"`, ...) the fitted
#' covariances are shared or restricted, the data's are not, and values and
#' merges may differ; `merged = "data"` then gives fpc's. The criteria of
#' the joined cluster's pairs are computed again from its parameters;
#' [criterion_matrix()] gives the components' own, whichever rule.
#' [suggest_k()] stops, by default, where the next merge's value falls
#' below Hennig's cutoff, fpc's defaults: 0.1 for `"bhat"`, 0.2 for
#' `"ridge.ratio"`, 0 for `"ridge.uni"` (the first multimodal pair) and
#' 0.025 for `"demp"`.
#'
#' The tree of `plot(h)` and [as.hclust()][as.hclust.kelvra_hierarchy()]
#' stands each merge at 1 minus its value, the dissimilarity at which the
#' two clusters join, with later merges never lower than earlier ones. A
#' running total, as for entropy, would give the closest pairs the longest
#' branches; on 1 - value the well-separated clusters hang on long
#' branches, and Hennig's rule is a horizontal cut:
#' `cutree(as.hclust(h), h = 1 - cutoff)` gives the partition of
#' `suggest_k(h)`. [bootstrap_hierarchy()] refits an `Mclust` fit to
#' resampled observations in each replicate and merges the refitted
#' components by the same criterion.
#'
#' The mixture may be an `Mclust` fit of \pkg{mclust} (every covariance
#' model, one-dimensional fits too), a `mixEM` fit of
#' `mixtools::normalmixEM()` or `mixtools::mvnormalmixEM()`, or a list with
#' `pro` (the K proportions), `mean` (a d x K matrix, or a vector of K means
#' in one dimension) and `sigma` (a d x d x K array, or a vector of K
#' variances in one dimension), as mclust lays them out, and optionally `z`,
#' the N x K posterior matrix, or a hard clustering's clusters as
#' [gaussian_components()] gives them. The noise component of an `Mclust` fit with
#' one is kept apart (with a message): it is never merged, the hierarchy's
#' posterior holds the Gaussian components' columns only and its `noise`
#' the noise column, and the observations the noise claims (mclust's
#' class 0) are classified 0 by [classify()] and
#' [predict()][predict.kelvra_hierarchy()] at every level. The weight and
#' score criteria of such a fit run on the Gaussian components' columns
#' alike.
#'
#' @section fpc's methods:
#' Each of the seven methods of fpc's `mergenormals()` is a criterion that
#' chooses the merges and a rule that stops them; with `merged = "data"`
#' the merged clusters are re-estimated as fpc re-estimates them:
#'
#' | fpc's `method` | kelvra |
#' |---|---|
#' | `"bhat"` | `suggest_k(merge_hierarchy(fit, criterion = "bhat"))` (cutoff 0.1) |
#' | `"ridge.ratio"` | `suggest_k(merge_hierarchy(fit, criterion = "ridge.ratio"))` (cutoff 0.2) |
#' | `"ridge.uni"` | `suggest_k(merge_hierarchy(fit, criterion = "ridge.uni"))` (merging while unimodal: cutoff 0) |
#' | `"demp"` | `suggest_k(merge_hierarchy(fit, criterion = "demp"))` (cutoff 0.025) |
#' | `"dipuni"` | `suggest_k(merge_hierarchy(fit, criterion = "ridge.ratio"), rule = "dip.tantrum")` (p-value 0.05; fpc's `diptest.multi()` draws Tantrum's p-value for it too) |
#' | `"diptantrum"` | `suggest_k(merge_hierarchy(fit, criterion = "ridge.ratio"), rule = "dip.tantrum")` (p-value 0.05) |
#' | `"predictive"` | `suggest_k(merge_hierarchy(fit, criterion = "demp"), rule = "predictive")` (strength 0.75, `M = 50`) |
#'
#' The clusters of fpc's result at its cutoff are then
#' `classify(h, suggest_k(h, ...), by = "components")`, the fit's own
#' classification carried through the merges (the default `by = "clusters"`
#' takes each observation's largest merged posterior instead). The dip rules take fpc's merges up to
#' ties: where several pairs have a ridgeline ratio of 1, fpc joins the one
#' whose observations pass the dip test best, the hierarchy the first by
#' columns; and fpc tests a cluster joined before by the observations of
#' its first component alone, kelvra by those of all its components.
#' fpc's `"dipuni"` draws Tantrum's p-value as `"diptantrum"` does, and so
#' is `rule = "dip.tantrum"`; `rule = "dip"`, Hartigan's p-value from the
#' uniform, has no fpc method. See [suggest_k()] for the rules.
#'
#' @references Hennig, C. (2010). Methods for merging Gaussian mixture
#'   components. *Advances in Data Analysis and Classification* 4, 3-34.
#'
#'   Ray, S. and Lindsay, B. G. (2005). The topography of multivariate
#'   normal mixtures. *The Annals of Statistics* 33, 2042-2065.
#'
#'   Bhattacharyya, A. (1943). On a measure of divergence between two
#'   statistical populations defined by their probability distributions.
#'   *Bulletin of the Calcutta Mathematical Society* 35, 99-109.
#' @name gaussian_criteria
#' @examples
#' mix <- list(pro = c(0.5, 0.3, 0.2),
#'             mean = matrix(c(0, 0, 1, 0, 6, 6), 2),
#'             sigma = array(diag(2), c(2, 2, 3)))
#' criterion_matrix(mix, criterion = "bhat")
#' h <- merge_hierarchy(mix, criterion = "ridge.ratio")
#' h
#' suggest_k(h)
NULL

gaussian_criteria <- c("bhat", "ridge.ratio", "ridge.uni", "demp")

# Hennig's cutoffs for suggest_k()'s "cutoff" rule, fpc's defaults: the
# core's table, read when the package loads (fill_cutoffs()).
gaussian_cutoffs <- NULL

# The hierarchy of a Gaussian mixture under `criterion`, a kelvra_hierarchy
# like merge_hierarchy()'s with `criterion` naming what chose the merges.
gaussian_hierarchy <- function(x, criterion, progress, call, merged = "moments", data = NULL,
                               threads = 1L) {
  g <- gaussian_parameters(x)
  require_posterior(g, criterion)
  sample <- if (merged == "data") gaussian_sample(x, g, data)
  steps <- gaussian_levels(g, criterion, progress, sample, threads)
  # one list in its final order: a call takes tens of microseconds, and each
  # `$<-` on the growing list is a measurable share of it
  h <- list(levels = steps$levels, merges = steps$merges, merged = merged, data = sample,
            noise = g$noise, weight = NA_character_, score = NA_character_,
            method_labels = c(weight = NA_character_, score = NA_character_), merge = "sum",
            criterion = criterion, gaussian = g,
            n_observations = if (is.null(g$z)) NA_integer_ else dim(g$z)[[1L]],
            n_components = length(g$pro), components = g$names, posterior = g$z, fit = x,
            call = call)
  if (is.null(g$z)) h$posterior <- NULL
  class(h) <- "kelvra_hierarchy"
  h
}

# The levels and merges of the Gaussians `g` under `criterion`, each merged
# cluster matched to its components' moments, or re-estimated from the
# observations `sample` (N x d) weighted by the summed columns of `g$z`.
# The native call lays the merges out as new_hierarchy() does (`merges`,
# with `levels`), beside the pairs it joined.
gaussian_levels <- function(g, criterion, progress = FALSE, sample = NULL, threads = 1L) {
  run_gaussian(g, criterion, "merges", progress, threads, sample)
}

# The observations for merged = "data": `data`, else those the fit keeps,
# as a double matrix with one row per row of the posterior.
gaussian_sample <- function(x, g, data) {
  if (is.null(data)) {
    data <- if (inherits(x, c("Mclust", "kelvra_components")) || !is.object(x)) x$data else x$x
  }
  if (is.null(data)) {
    fail("`merged = \"data\"` needs the observations the mixture was fitted to: give them as `data`, or an Mclust fit that keeps them.")
  }
  if (is.null(g$z)) {
    fail("`merged = \"data\"` needs the posterior of the components, to weight the observations; give the list a `z`.")
  }
  # dim() itself: nrow() and ncol() are closures around it
  d <- dim(g$mean)[[1L]]
  rows <- dim(g$z)[[1L]]
  data <- if (is.data.frame(data)) as.matrix(data) else if (is.null(dim(data)) && d == 1) matrix(data) else data
  shape <- dim(data)
  # one native pass, without is.finite()'s logical copy of the data
  if (!is.numeric(data) || !is.matrix(data) || shape[[2L]] != d || shape[[1L]] != rows ||
      !.Call("kelvra_all_finite", data, PACKAGE = "kelvra")) {
    fail("`data` must be a numeric matrix of finite values with one column per dimension of the mixture (%d) and one row per row of its posterior (%d).",
         d, rows)
  }
  if (!is.double(data)) storage.mode(data) <- "double"
  data
}

gaussian_matrix <- function(x, criterion, progress, threads = 1L) {
  g <- gaussian_parameters(x)
  require_posterior(g, criterion)
  m <- run_gaussian(g, criterion, "matrix", progress, threads)
  dimnames(m) <- list(g$names, g$names)
  m
}

# On `threads` threads, the same results for any number; with `sample`, the
# merges re-estimate each joined cluster from it, weighted by `g$z`.
run_gaussian <- function(g, criterion, mode, progress, threads = 1L, sample = NULL) {
  # "demp" compares the fit's posterior
  z <- if (criterion == "demp" || !is.null(sample)) g$z
  gaussian_call(.Call("kelvra_gaussian_threads", g$pro, g$mean, g$sigma, z, sample,
                      criterion, mode, progress, threads, PACKAGE = "kelvra"))
}

# The Gaussian "demp" estimates misclassification from the fit's posterior.
require_posterior <- function(g, criterion) {
  if (criterion == "demp" && is.null(g$z)) {
    fail("`criterion = \"demp\"` for a Gaussian mixture needs the posterior of its components: give the list a `z`, or an Mclust or mixEM fit, which keeps it.")
  }
}

# The native library's errors are the user's call's, not this helper's.
# A calling handler re-signals the error without its call; it costs a
# fraction of tryCatch()'s set-up, which is a share of a small fit's merging.
gaussian_call <- function(expr) {
  withCallingHandlers(expr, error = function(e) {
    e$call <- NULL
    stop(e)
  })
}

check_criterion <- function(criterion) {
  if (!is.character(criterion) || length(criterion) != 1 || is.na(criterion) ||
      !any(criterion == gaussian_criteria)) {
    fail("`criterion` must be one of %s, not %s.", quoted(gaussian_criteria),
         describe(criterion))
  }
  criterion
}

# The Gaussian components of `x`: pro (K), mean (d x K), sigma (d x d x K),
# names, z (the N x K posterior, or NULL) and `columns`, the positions of
# the Gaussian components among the fit's posterior columns.
gaussian_parameters <- function(x) {
  g <- if (inherits(x, "Mclust")) {
    mclust_parameters(x)
  } else if (inherits(x, "mixEM")) {
    mixem_parameters(x)
  } else if (is.list(x) && !is.object(x) && all(c("pro", "mean", "sigma") %in% names(x))) {
    list_parameters(x)
  } else if (inherits(x, "kelvra_components")) {
    list_parameters(unclass(x))
  } else if (inherits(x, "kmeans")) {
    fail("`x` must be a Gaussian mixture; a kmeans fit is a hard clustering, without covariances or posterior: give its clusters as Gaussian components, `gaussian_components(data, x)` with the data it clustered.")
  } else {
    fail("`x` must be a Gaussian mixture: an Mclust fit, a mixEM fit of normalmixEM() or mvnormalmixEM(), or a list(pro, mean, sigma); it is %s.",
         if (is.matrix(x)) {
           sprintf("a %d x %d matrix, and a matrix of posterior probabilities is merged without `criterion`, by `weight` and `score` (`score = \"demp\"` for the weight-and-score DEMP)",
                   nrow(x), ncol(x))
         } else {
           describe(x)
         })
  }
  if (inherits(x, "Mclust") && length(unclass(x)$parameters$pro) > length(g$pro)) {
    noise_message()
  }
  check_gaussians(g)
}

mclust_parameters <- function(x) {
  # `$` of a classed list looks for a method first, at each of its uses
  x <- unclass(x)
  par <- x$parameters
  k <- x$G
  if (is.null(k) || is.null(par$mean)) {
    fail("`x` must be an Mclust fit with Gaussian components; it has none.")
  }
  pro <- if (is.null(par$pro)) rep(1 / k, k) else par$pro
  # mclust puts the noise last: its proportion, and its column of `z`
  if (length(pro) != k || !is.double(pro) || !is.null(attributes(pro))) {
    pro <- pro[seq_len(min(k, length(pro)))]
  }
  mean <- par$mean
  if (x$d == 1) mean <- matrix(par$mean, 1) else if (!is.matrix(mean)) mean <- as.matrix(mean)
  sigma <- par$variance$sigma
  if (is.null(sigma) || x$d == 1) {
    sigma <- array(rep_len(par$variance$sigmasq, k), c(1, 1, k))
  }
  z <- x$z
  columns <- seq_len(k)
  noise <- if (is.matrix(z) && ncol(z) > k) z[, ncol(z)]
  # without noise the posterior is kept as it is, not copied
  if (!is.null(z) && (!is.matrix(z) || ncol(z) != k ||
                      !all(names(attributes(z)) %in% c("dim", "dimnames")))) {
    z <- z[, columns, drop = FALSE]
  }
  list(pro = pro, mean = mean, sigma = sigma, z = z, columns = columns, noise = noise,
       args = mclust_args)
}

mclust_args <- c(pro = "x$parameters$pro", mean = "x$parameters$mean",
                 sigma = "x$parameters$variance$sigma")

mixem_parameters <- function(x) {
  kind <- if (is.character(x$ft) && length(x$ft) == 1) x$ft else "unknown"
  k <- length(x$lambda)
  if (kind == "normalmixEM") {
    mean <- matrix(rep_len(x$mu, k), 1)
    sigma <- array(rep_len(x$sigma, k)^2, c(1, 1, k))
  } else if (kind == "mvnormalmixEM") {
    mu <- if (is.list(x$mu)) x$mu else rep(list(x$mu), k)
    s <- if (is.list(x$sigma)) x$sigma else rep(list(x$sigma), k)
    mean <- do.call(cbind, lapply(mu, as.double))
    sigma <- array(unlist(lapply(s, as.double)), c(nrow(mean), nrow(mean), k))
  } else {
    fail("`x` must be a mixEM fit of normalmixEM() or mvnormalmixEM() to be merged by a Gaussian criterion; it is a fit of kind \"%s\", which has no Gaussian components.",
         kind)
  }
  list(pro = x$lambda, mean = mean, sigma = sigma, z = x$posterior, columns = seq_len(k),
       args = c(pro = "x$lambda", mean = "x$mu", sigma = "x$sigma"))
}

list_parameters <- function(x) {
  if (!is.numeric(x$pro) || length(x$pro) < 1) {
    fail("`x$pro` must be a numeric vector of the components' proportions, not %s.",
         describe(x$pro))
  }
  k <- length(x$pro)
  one_d <- is.null(dim(x$mean)) && (is.null(dim(x$sigma)) || length(dim(x$sigma)) < 3)
  if (one_d) {
    mean <- matrix(as.double(x$mean), 1)
    sigma <- if (length(x$sigma) %in% c(1, k)) array(rep_len(as.double(x$sigma), k), c(1, 1, k))
  } else {
    mean <- as.matrix(x$mean)
    sigma <- x$sigma
  }
  d <- nrow(mean)
  if (!is.numeric(mean) || ncol(mean) != k) {
    fail("`x$mean` must hold one mean per proportion (%d), a d x %d matrix.", k, k)
  }
  if (!is.numeric(sigma) || !identical(as.integer(dim(sigma)), as.integer(c(d, d, k)))) {
    fail("`x$sigma` must be a %d x %d x %d array of covariance matrices%s.", d, d, k,
         if (d == 1) ", or a vector of one variance per component" else "")
  }
  z <- x$z
  if (!is.null(z)) {
    z <- as_posterior(z, "x$z")
    if (ncol(z) != k) fail("`x$z` must have one column per component (%d), not %d.", k, ncol(z))
  }
  list(pro = x$pro, mean = mean, sigma = sigma, z = z, columns = seq_len(k),
       args = c(pro = "x$pro", mean = "x$mean", sigma = "x$sigma"))
}

# Proportions positive, everything finite, every covariance symmetric and
# positive definite; names from the posterior's columns or 1 to K.
check_gaussians <- function(g) {
  # parameters that need no conversion and pass are the common case: one
  # native pass in place of a dozen R calls, a share of a small fit's merging
  if (.Call("kelvra_gaussians_plain", g$pro, g$mean, g$sigma, PACKAGE = "kelvra")) {
    g$names <- component_labels(g$z, length(g$pro))
    return(g)
  }
  k <- length(g$pro)
  if (!is.numeric(g$pro) || k < 1 || !all(is.finite(g$pro)) || any(g$pro <= 0)) {
    fail("`%s` must hold the proportions of the components, finite positive numbers%s.",
         g$args[["pro"]], if (is.numeric(g$pro) && k > 0) {
           sprintf("; element %d is %s", which(!is.finite(g$pro) | g$pro <= 0)[[1]],
                   format(g$pro[!is.finite(g$pro) | g$pro <= 0][[1]]))
         } else {
           sprintf(", not %s", describe(g$pro))
         })
  }
  if (!is.numeric(g$mean) || !all(is.finite(g$mean))) {
    fail("`%s` must hold the means of the components, finite numbers.", g$args[["mean"]])
  }
  if (!is.double(g$mean)) storage.mode(g$mean) <- "double"
  if (!is.double(g$sigma)) storage.mode(g$sigma) <- "double"
  g$pro <- as.double(g$pro)
  # symmetry and finiteness by the core's test; positive definiteness where
  # the native code factors them
  if (!is.array(g$sigma) || length(dim(g$sigma)) != 3) {
    fail("`%s` must be a d x d x %d array of covariance matrices.", g$args[["sigma"]], k)
  }
  asymmetric <- .Call("kelvra_first_asymmetric", g$sigma, PACKAGE = "kelvra")
  if (asymmetric > 0) {
    fail("`%s`: the covariance matrix of component %d must be symmetric and finite.",
         g$args[["sigma"]], asymmetric)
  }
  g$names <- component_labels(g$z, k)
  g
}

# The components' names: the posterior's column names, else 1 to k.
component_labels <- function(z, k) {
  # dimnames() itself: colnames() is a closure around it
  nm <- if (is.matrix(z)) dimnames(z)[[2L]] else colnames(z)
  if (is.null(nm)) as.character(seq_len(k)) else nm
}

# The Gaussians of the clusters of level k of a Gaussian hierarchy: pro,
# mean (d x k) and sigma (d x d x k), formed by the core as the hierarchy
# formed them (pooled moments, or re-estimated from its data).
merged_gaussians <- function(h, k) {
  g <- h$gaussian
  clusters <- lapply(h$levels[[k]], sort)
  if (identical(h$merged, "data")) {
    return(.Call("kelvra_gaussian_reestimated", g$pro, g$mean, g$sigma, h$data, h$posterior,
                 clusters, PACKAGE = "kelvra"))
  }
  .Call("kelvra_gaussian_moments", g$pro, g$mean, g$sigma, clusters, PACKAGE = "kelvra")
}

# The posterior of new observations for a Gaussian hierarchy: the fit's own
# prediction where it has one (with its noise column, which predict() keeps
# apart), else from the Gaussian parameters.
gaussian_new_posterior <- function(h, newdata) {
  fit <- h$fit
  g <- h$gaussian
  if (inherits(fit, c("Mclust", "mixEM"))) return(posterior_matrix(fit, newdata = newdata))
  new <- as.matrix(newdata)
  if (nrow(g$mean) == 1 && is.null(dim(newdata))) new <- matrix(newdata, ncol = 1)
  if (!is.numeric(new) || ncol(new) != nrow(g$mean)) {
    fail("`newdata` must be a numeric matrix with one column per dimension of the mixture (%d).",
         nrow(g$mean))
  }
  p <- gaussians_posterior(g, new)
  dimnames(p) <- list(rownames(new), h$components)
  p
}

# The posterior of the Gaussians `g` (pro, mean, sigma) at the rows of `x`.
gaussians_posterior <- function(g, x) {
  joint <- vapply(seq_along(g$pro), function(j) {
    s <- g$sigma[, , j]
    dim(s) <- dim(g$sigma)[1:2]
    r <- chol(s)
    z <- backsolve(r, t(x) - g$mean[, j], transpose = TRUE)
    log(g$pro[[j]]) - colSums(z^2) / 2 - sum(log(diag(r))) - ncol(x) * log(2 * pi) / 2
  }, numeric(nrow(x)))
  normalize_log(matrix(joint, nrow(x)))
}

refuse_methods <- function() {
  fail("`criterion` takes the place of `weight`, `score` and `merge`; give either `criterion` or those, not both.")
}

# What a bootstrap replicate needs to refit the mixture of a Gaussian
# hierarchy: resampling the posterior's rows would leave its parameters,
# and so every replicate, unchanged.
gaussian_refitter <- function(refit, h) {
  if (!is.null(refit) && !check_flag(refit, "refit")) {
    fail("`refit` must be TRUE for a hierarchy of the Gaussian criterion \"%s\": it merges by the fitted parameters, which resampling the posterior's rows leaves unchanged.",
         h$criterion)
  }
  fit <- h$fit
  refitter <- if (inherits(fit, "Mclust")) mixture_refitter(fit)
  if (is.null(refitter)) {
    fail("`h` must be built from an Mclust fit whose data are at hand, for its replicates refit the mixture to resampled observations; it was built from %s.",
         if (inherits(fit, "Mclust")) "an Mclust fit without its data"
         else if (inherits(fit, "mixEM")) "a mixEM fit, which kelvra does not refit"
         else if (inherits(fit, "kelvra_components")) "a hard clustering, which kelvra does not refit"
         else "a list of parameters, which has no data")
  }
  refitter
}

# The k Gaussian components of the mixture refitted to rows `rows` of its
# data, started from `start`, their rows of the fit's posterior (and of its
# noise column, last, for a fit with noise).
refit_gaussians <- function(refitter, rows, start, k) {
  r <- refit_mclust(refitter, rows, start)
  if (!is.matrix(r$z) || ncol(r$z) != ncol(start) || anyNA(r$z)) {
    fail("the refit kept %d of the %d components", if (is.matrix(r$z)) ncol(r$z) else 0L,
         ncol(start))
  }
  dimnames(r$z) <- dimnames(start)
  fit <- list(G = k, d = ncol(refitter$data), parameters = r$parameters, z = r$z)
  check_gaussians(mclust_parameters(fit))
}
