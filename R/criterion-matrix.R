#' The criterion of every pair of components
#'
#' `criterion_matrix()` computes the pair criterion of every ordered pair of
#' components (see [merge_hierarchy()] for the methods): cell `[a, b]` holds
#' the criterion of a with b, the diagonal included. The matrix is in
#' general not symmetric. The first merge of [merge_hierarchy()] joins the
#' off-diagonal cell with the largest value (the first in row order among
#' equal ones).
#'
#' @inheritParams merge_hierarchy
#' @return A K x K numeric matrix with the component names as row and
#'   column names.
#' @examples
#' m <- criterion_matrix(faithful_posterior, "cnst", "entr")
#' round(m, 3)
#' which(m == max(m[row(m) != col(m)]), arr.ind = TRUE)
#' @export
criterion_matrix <- function(x, weight = "cnst", score = "entr",
                             threads = getOption("kelvra.threads", 1L)) {
  weight <- check_method(weight, weight_methods, "weight")
  score <- check_method(score, score_methods, "score")
  threads <- check_threads(threads)
  p <- as_posterior(x)
  m <- run_engine(p, weight, score, "matrix", threads)
  nm <- component_names(p)
  dimnames(m) <- list(nm, nm)
  m
}
