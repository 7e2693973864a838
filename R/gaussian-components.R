#' Hard clusterings as Gaussian components
#'
#' `gaussian_components()` turns a hard clustering (k-means, the nodes of a
#' self-organising map, any labels) into Gaussian components that
#' `merge_hierarchy(x, criterion = )` merges as it merges a fitted mixture:
#' one component per cluster, with its share of the observations, its mean
#' and its covariance.
#'
#' Each cluster's Gaussian is the one a mixture's M-step gives for weights
#' 1 on its observations and 0 elsewhere, and the one `merged = "data"`
#' re-estimates for a merged cluster: proportion \eqn{n_c / N}, mean
#' \eqn{\sum_i w x_i} and the maximum-likelihood covariance \eqn{\sum_i
#' (\sqrt{w} (x_i - m)) (\sqrt{w} (x_i - m))^\top} with \eqn{w = 1 / n_c},
#' each sum over the cluster's rows in order (`cov.wt(x, method = "ML")`,
#' which divides by \eqn{n_c}; `cov()` divides by \eqn{n_c - 1}). mclust's
#' fitted covariances are of this kind, and so are the `sigma` that
#' `merge_hierarchy(criterion = )` reads.
#'
#' A covariance that is singular gets a ridge: a cluster of at most d
#' observations, or one with a variable constant or collinear with others
#' (a pivot of its Cholesky factor, the variance variable j keeps beyond the
#' variables before it, at most \eqn{10^{-10}} of its variance in the
#' cluster or \eqn{10^{-14}} of \eqn{s_j}; rounding leaves a constant
#' variable a variance near \eqn{10^{-32}} of its square). The ridge adds
#' \eqn{\lambda s_j} to diagonal entry j, \eqn{s_j} the whole data's
#' variance along variable j (maximum likelihood; 1 where the variable takes
#' one value), with
#' \eqn{\lambda} the first of \eqn{10^{-6}, 10^{-5}, \ldots, 10^{6}} that
#' leaves the covariance not singular by that test. A cluster of one
#' observation so gets the covariance \eqn{10^{-6}} times the data's
#' variances. `ridge` says which clusters got one and how much.
#'
#' The result keeps the data and the 0/1 posterior of the clusters (N x K),
#' so that `merged = "data"`, `criterion = "demp"` and the dip rules of
#' [suggest_k()] work on it; the rule `"predictive"` and
#' [bootstrap_hierarchy()] refit an Mclust fit and do not. The posterior
#' takes N x K doubles.
#'
#' @param data the observations: a numeric matrix or data frame, one row per
#'   observation (a vector in one dimension), finite values.
#' @param labels the cluster of each row of `data`: a vector (factor,
#'   integer, character, ...) of length N without `NA`, or a `kmeans` fit
#'   of `data` (its `cluster`). The components are the labels' levels in
#'   order: a factor's levels that occur, else the sorted distinct values
#'   (strings in C-locale order, as Python sorts them), named by them.
#' @return An object of class `kelvra_components`, a list with `pro` (the K
#'   proportions), `mean` (d x K), `sigma` (d x d x K), `z` (the N x K 0/1
#'   posterior), `data` (the N x d matrix), `n` (the observations per
#'   cluster), `ridge` (\eqn{\lambda} per cluster, 0 where none was added)
#'   and `ridge_scale` (\eqn{s_j}, per variable). Its `pro`, `mean` and
#'   `sigma` are those [gaussian_criteria] describes for a list.
#' @seealso [gaussian_criteria], [merge_hierarchy()].
#' @examples
#' x <- as.matrix(faithful)
#' km <- kmeans(x, centers = 6, nstart = 5)
#' g <- gaussian_components(x, km)
#' g
#' h <- merge_hierarchy(g, criterion = "bhat")
#' suggest_k(h)
#' @export
gaussian_components <- function(data, labels) {
  if (inherits(labels, "kmeans")) labels <- kmeans_labels(labels)
  x <- components_data(data)
  classes <- label_classes(labels, nrow(x))
  g <- .Call("kelvra_class_gaussians", x, classes$codes, length(classes$levels),
             PACKAGE = "kelvra")
  k <- length(classes$levels)
  names <- classes$levels
  z <- matrix(0, nrow(x), k, dimnames = list(rownames(x), names))
  z[cbind(seq_len(nrow(x)), classes$codes + 1L)] <- 1
  dimnames(g$mean) <- list(colnames(x), names)
  dimnames(g$sigma) <- list(colnames(x), colnames(x), names)
  out <- list(pro = stats::setNames(g$pro, names), mean = g$mean, sigma = g$sigma, z = z,
              data = x, n = stats::setNames(tabulate(classes$codes + 1L, k), names),
              ridge = stats::setNames(g$ridge, names),
              ridge_scale = stats::setNames(g$scale, colnames(x)))
  structure(out, class = "kelvra_components")
}

kmeans_labels <- function(km) {
  if (!is.numeric(km$cluster)) {
    fail("`labels` must be a kmeans fit with its `cluster`, one per observation.")
  }
  km$cluster
}

# The observations as a double matrix of finite values.
components_data <- function(data) {
  if (is.data.frame(data)) {
    require_numeric_columns(data, "data")
    data <- as.matrix(data)
  }
  if (is.null(dim(data)) && is.numeric(data)) data <- matrix(data, dimnames = list(names(data), NULL))
  if (!is.numeric(data) || !is.matrix(data) || nrow(data) == 0 || ncol(data) == 0 ||
      !.Call("kelvra_all_finite", data, PACKAGE = "kelvra")) {
    fail("`data` must be a numeric matrix or data frame of finite values with at least one row and column, not %s.",
         if (is.matrix(data) && is.numeric(data)) "one with missing or infinite values"
         else describe(data))
  }
  if (!is.double(data)) storage.mode(data) <- "double"
  data
}

# The levels of `labels` that occur, in order, and each row's 0-based code.
label_classes <- function(labels, n) {
  if (!is.factor(labels) && (!is.atomic(labels) || is.object(labels) || !is.null(dim(labels)))) {
    fail("`labels` must be a vector of cluster labels or a kmeans fit, not %s.",
         describe(labels))
  }
  if (length(labels) != n) {
    fail("`labels` must hold one label per row of `data` (%d), not %d.", n, length(labels))
  }
  if (anyNA(labels)) {
    fail("`labels` must have no NA; element %d is NA.", which(is.na(labels))[[1]])
  }
  levels <- if (is.factor(labels)) {
    levels(labels)[sort(unique(as.integer(labels)))]
  } else {
    sort(unique(as.vector(labels)), method = "radix")
  }
  values <- if (is.factor(labels)) as.character(labels) else as.vector(labels)
  list(codes = match(values, levels) - 1L, levels = as.character(levels))
}

#' @export
print.kelvra_components <- function(x, digits = 3, ...) {
  k <- length(x$pro)
  cat(sprintf("Gaussian components of a hard clustering: %d cluster%s of %d observations in %d dimension%s\n",
              k, plural(k), nrow(x$data), ncol(x$data), plural(ncol(x$data))))
  table <- data.frame(n = x$n, pro = signif(x$pro, digits), ridge = signif(x$ridge, digits),
                      check.names = FALSE)
  print(table)
  ridged <- names(x$ridge)[x$ridge > 0]
  if (length(ridged) > 0) {
    cat(sprintf("A ridge (lambda times the data's variance per variable) on the singular covariance%s of %s\n",
                plural(length(ridged)), paste(ridged, collapse = ", ")))
  }
  invisible(x)
}
