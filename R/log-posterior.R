#' Log posteriors of a Gaussian mixture
#'
#' `log_posterior()` gives the N x K matrix of the logarithms of the
#' posterior probabilities of a Gaussian mixture, computed from its fitted
#' proportions, means and covariance matrices and the data: for observation
#' i and component j, \eqn{t_{ij} = \log \pi_j + \log \phi(x_i; \mu_j,
#' \Sigma_j)} less the log of the sum over the components of their exps,
#' computed as \eqn{(t_{ij} - m_i) - \log s_i}, with \eqn{m_i} the row's
#' largest term and \eqn{s_i} the sum of \eqn{\exp(t_{ij} - m_i)}: no row
#' underflows, and far from every component, where the terms are huge, the
#' differences keep their precision. Where a posterior probability
#' underflows to 0, its logarithm is still a finite number.
#'
#' The log-ratio scores `"coda"` and `"coda.norm"` of [merge_hierarchy()]
#' and [criterion_matrix()] read these logarithms where they can (see
#' `log_posterior` there): `"coda"` is then \eqn{l_b - l_a} and
#' `"coda.norm"` \eqn{-(l_a - l_b)^2}, exact where the probabilities
#' underflowed, and equal to the values from the probabilities up to
#' rounding where nothing did.
#'
#' The log posterior comes from the fit's parameters. An `Mclust` fit's
#' posterior `z` does not: mclust keeps the one of the E-step before its
#' last M-step, so `exp(log_posterior(fit))` and `fit$z` differ a little
#' (on `faithful` with G = 6 by up to 0.014), and so do the log-ratio
#' criteria of `merge_hierarchy(fit, score = "coda")`, which weighs by `z`
#' and scores by these logarithms, and those of `fit$z` alone (by 0.2-0.4%
#' there). `posterior_matrix(fit, recompute = TRUE)` gives the
#' probabilities of the same E-step as the logarithms, for
#' `merge_hierarchy(posterior_matrix(fit, recompute = TRUE), "cnst", "coda",
#' log_posterior = log_posterior(fit))`. A `mixEM` fit's `posterior` agrees
#' with its parameters to rounding.
#'
#' @param x a Gaussian mixture with its data: an `Mclust` fit (without a
#'   noise component: a fit with one is refused), a `mixEM` fit of `mixtools::normalmixEM()` or
#'   `mixtools::mvnormalmixEM()`, or a `list(pro, mean, sigma)` as in
#'   [gaussian_criteria] with the data as `data`.
#' @param data the N x d observations, or `NULL` for those of the fit.
#' @inheritParams merge_hierarchy
#' @return An N x K matrix of log posterior probabilities (each at most 0,
#'   each row's exps summing to 1), with the fit's component names as
#'   column names.
#' @examples
#' mix <- list(pro = c(0.5, 0.5), mean = matrix(c(0, 0, 40, 0), 2),
#'             sigma = array(diag(2), c(2, 2, 2)),
#'             data = rbind(c(0, 0), c(40, 0), c(20, 0)))
#' log_posterior(mix)
#' exp(log_posterior(mix))
#' @export
log_posterior <- function(x, data = NULL, threads = kelvra_threads()) {
  threads <- check_threads(threads)
  if (mclust_noise(x)) {
    fail("`x` must be a Gaussian mixture without a noise component: log_posterior() gives the log posterior of Gaussian components alone, and this Mclust fit's posterior also has a noise column (its last).")
  }
  if (is.null(data)) data <- gaussian_data(x)
  if (is.null(data)) {
    fail("`data` must be given: `x` keeps no data of its own.")
  }
  if (is.data.frame(data)) data <- as.matrix(data)
  if (is.numeric(data) && is.null(dim(data))) data <- matrix(data, ncol = 1)
  if (!is.matrix(data) || !is.numeric(data)) {
    fail("`data` must be a numeric matrix, one row per observation, not %s.", describe(data))
  }
  storage.mode(data) <- "double"
  refuse_not_finite(data)
  g <- gaussian_parameters(x)
  l <- tryCatch(
    .Call("kelvra_log_posterior", g$pro, g$mean, g$sigma, data, threads, PACKAGE = "kelvra"),
    error = function(e) fail("%s", sub("^the data", "`data`", conditionMessage(e)))
  )
  dimnames(l) <- list(rownames(data), g$names)
  l
}

# Observations with NA, NaN or Inf have no density: the first such row is
# named.
refuse_not_finite <- function(data) {
  bad <- which(!is.finite(data))
  if (length(bad) == 0) return(invisible(data))
  rows <- (bad - 1L) %% nrow(data) + 1L
  at <- bad[which.min(rows)]
  fail("`data` must hold finite numbers; row %d holds %s.", rows[[which.min(rows)]],
       format(data[[at]]))
}

# The data a Gaussian mixture keeps: an Mclust fit's, a mixEM fit's, a
# list's `data`; NULL for none.
gaussian_data <- function(x) {
  if (inherits(x, c("Mclust", "mixEM"))) return(fit_data(x))
  if (is.list(x) && !is.object(x)) return(x$data)
  NULL
}

# Whether `x` is an Mclust fit with a noise component: a proportion, or a
# posterior column, beyond its G Gaussian components.
mclust_noise <- function(x) {
  if (!inherits(x, "Mclust")) return(FALSE)
  has_noise(x) || (is.numeric(x$G) && length(unclass(x)$parameters$pro) > x$G)
}

# Whether log_posterior() can be computed for `x`: a Gaussian fit with its
# data and without a noise component, whose posterior columns are its
# Gaussian components.
has_log_posterior <- function(x) {
  if (inherits(x, "Mclust")) {
    return(!is.null(x$data) && !is.null(x$parameters$mean) && !mclust_noise(x))
  }
  if (inherits(x, "mixEM")) {
    return(!is.null(x$x) && (identical(x$ft, "normalmixEM") || identical(x$ft, "mvnormalmixEM")))
  }
  is.list(x) && !is.object(x) && all(c("pro", "mean", "sigma", "data") %in% names(x))
}

# The log posterior the engine reads beside `p`, or NULL: `given` is the
# `log_posterior` argument (NULL, FALSE or a matrix), `x` what the posterior
# came from. NULL takes the fit's own where it has them and the score takes
# logarithms; FALSE never; a matrix is checked against `p`. Without one, the
# zeros of `p` are warned about: the log-ratio scores take their logarithms.
resolve_log_posterior <- function(given, x, p, score, threads) {
  logs <- given_log_posterior(given, x, p, score, threads)
  if (is.null(logs)) warn_zeros(p, score, threads, fit = x)
  logs
}

given_log_posterior <- function(given, x, p, score, threads) {
  if (isFALSE(given)) return(NULL)
  if (is.null(given)) {
    if (!is.character(score) || !score %in% log_ratio_scores || !has_log_posterior(x)) {
      return(NULL)
    }
    return(log_posterior(x, threads = threads))
  }
  if (is.function(score)) {
    fail("`log_posterior` is read by the built-in scores \"coda\" and \"coda.norm\"; with a score function it must be NULL or FALSE.")
  }
  check_log_posterior(given, p, threads)
}

# A log posterior matrix given by the user: p's shape, its columns matched to
# p's by name where both have names, no NA or NaN, every value at most 0 and
# every row's exps summing to 1, give or take rounding.
check_log_posterior <- function(l, p, threads) {
  if (is.data.frame(l)) l <- as.matrix(l)
  if (!is.matrix(l) || !is.numeric(l)) {
    fail("`log_posterior` must be NULL, FALSE or a numeric matrix of log posterior probabilities, not %s.",
         describe(l))
  }
  if (!identical(dim(l), dim(p))) {
    fail("`log_posterior` must be a %d x %d matrix, as the posterior is; it is %d x %d.",
         nrow(p), ncol(p), nrow(l), ncol(l))
  }
  # by name where both name their columns, as predict(posterior = ) matches
  if (!is.null(colnames(p))) {
    l <- match_columns(l, component_names(p), "log_posterior", "the posterior's components")
  }
  if (!is.double(l)) storage.mode(l) <- "double"
  found <- .Call("kelvra_check_log_posterior", l, threads, PACKAGE = "kelvra")
  if (found[["nan"]] > 0) {
    at <- matrix_cell(l, found[["nan"]])
    fail("`log_posterior` must not contain NA or NaN; the first is in row %d, column %d.",
         at[["row"]], at[["column"]])
  }
  if (found[["positive"]] > 0) {
    at <- matrix_cell(l, found[["positive"]])
    fail("`log_posterior` must hold logarithms of probabilities, at most 0; row %d, column %d holds %s.",
         at[["row"]], at[["column"]], format(l[[found[["positive"]]]]))
  }
  if (found[["row_off"]] > 0) {
    fail("`log_posterior` must hold rows whose exps sum to 1; the log of the sum of row %.0f is %s.",
         found[["row_off"]], format(found[["row_sum"]]))
  }
  l
}
