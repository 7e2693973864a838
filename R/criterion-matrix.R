#' The criterion of every pair of components
#'
#' `criterion_matrix()` computes the pair criterion of every ordered pair of
#' components (see [merge_hierarchy()] for the methods): cell `[a, b]` holds
#' the criterion of a with b, the diagonal included. The matrix is in
#' general not symmetric. The first merge of [merge_hierarchy()] joins the
#' off-diagonal cell with the largest value (the first in row order among
#' equal ones).
#'
#' `weight` and `score` may be R functions, as in [merge_hierarchy()] (see
#' its section "Your own criterion"): `p` is then the posterior matrix
#' itself, and the weight is asked for once per row of the matrix, the score
#' once per cell.
#'
#' With `criterion` (`"bhat"`, `"ridge.ratio"`, `"ridge.uni"` or `"demp"`,
#' see [gaussian_criteria]) the matrix holds that criterion of every pair of
#' a Gaussian mixture's components; it is symmetric, its diagonal 1 (for
#' `"demp"`, each component's posterior mass over N times its proportion,
#' near 1).
#'
#' The log-ratio scores read the fit's log posteriors as in
#' [merge_hierarchy()] (`log_posterior`).
#'
#' `weights` weights the observations as in [merge_hierarchy()] (see its
#' section "Observation weights"); the Gaussian criteria and criteria
#' written as R functions take none.
#'
#' @inheritParams merge_hierarchy
#' @return A K x K numeric matrix with the component names as row and
#'   column names.
#' @examples
#' m <- criterion_matrix(faithful_posterior, "cnst", "entr")
#' round(m, 3)
#' which(m == max(m[row(m) != col(m)]), arr.ind = TRUE)
#'
#' # the same matrix from the score written in R
#' entropy_saved <- function(p, a, b) {
#'   xlog <- function(x) ifelse(x == 0, 0, x * log(x))
#'   xlog(p[, a] + p[, b]) - xlog(p[, a]) - xlog(p[, b])
#' }
#' identical(criterion_matrix(faithful_posterior, "cnst", entropy_saved), m)
#' @export
criterion_matrix <- function(x, weight = "cnst", score = "entr",
                             threads = kelvra_threads(),
                             progress = getOption("kelvra.progress", TRUE),
                             criterion = NULL, log_posterior = NULL, weights = NULL) {
  if (!is.null(criterion)) {
    if (!missing(weight) || !missing(score)) refuse_methods()
    if (!is.null(weights)) refuse_weights("the Gaussian criteria")
    return(gaussian_matrix(x, check_criterion(criterion), check_flag(progress, "progress"),
                           check_threads(threads)))
  }
  weight <- check_method(weight, weight_methods, "weight", weight_function)
  score <- check_method(score, score_methods, "score", score_function)
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  if (!is.null(weights) && uses_functions(weight, score)) {
    refuse_weights("a `weight` or `score` function (multiply them into the function's weights)")
  }
  if (is_sparse_posterior(x)) {
    refuse_sparse_weights(weights)
    p <- sparse_posterior(x, weight, score, log_posterior)
    .Call("kelvra_require_table", ncol(p), PACKAGE = "kelvra")
    m <- run_sparse(p, weight, score, "matrix", progress)
    warn_zeros(p, score)
  } else {
    p <- split_noise(x, threads)$p
    weights <- check_weights(weights, nrow(p))
    .Call("kelvra_require_table", ncol(p), PACKAGE = "kelvra")
    logs <- resolve_log_posterior(log_posterior, x, p, score, threads)
    m <- run_methods(p, weight, score, "matrix", threads, progress, logs, weights)
  }
  nm <- component_names(p)
  dimnames(m) <- list(nm, nm)
  m
}
