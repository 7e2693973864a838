#' Posterior probabilities of a fitted mixture
#'
#' `posterior_matrix()` returns the N x K matrix of posterior probabilities
#' (one row per observation, one column per mixture component) that every
#' function of kelvra works on. It is an S3 generic, so a method for another
#' fitter's class makes that fitter's results usable directly: the method
#' only has to return the matrix (or a data frame of numeric columns).
#'
#' Methods are provided for a numeric matrix (returned as it is, without a
#' copy), a data frame of numeric columns (turned into a double matrix),
#' `Mclust` fits of \pkg{mclust} (their `$z`), `flexmix` fits of
#' \pkg{flexmix} (`flexmix::posterior()`) and `mixEM` fits of
#' \pkg{mixtools} (their `$posterior`). None of these packages is needed
#' unless its fits are used.
#'
#' The functions that take posterior probabilities check the matrix after
#' extraction: it must be numeric (integers are turned into doubles), with
#' at least one row and one column and no `NA` or `NaN`. Values outside
#' \[0, 1\] and rows whose sum is more than 0.001 away from 1 give a warning
#' but are used as given.
#'
#' @param x a numeric matrix or data frame of posterior probabilities, or a
#'   fitted mixture model.
#' @param ... passed on to methods.
#' @return A numeric matrix with one row per observation and one column per
#'   component.
#' @examples
#' p <- posterior_matrix(faithful_posterior)
#' identical(p, faithful_posterior)
#' posterior_matrix(data.frame(a = c(0.2, 0.9), b = c(0.8, 0.1)))
#'
#' if (requireNamespace("mclust", quietly = TRUE)) {
#'   # Mclust() finds its helpers on the search path
#'   suppressPackageStartupMessages(library(mclust))
#'   fit <- Mclust(faithful, G = 3, verbose = FALSE)
#'   head(posterior_matrix(fit))
#' }
#' @export
posterior_matrix <- function(x, ...) UseMethod("posterior_matrix")

#' @rdname posterior_matrix
#' @export
posterior_matrix.default <- function(x, ...) {
  fail("`x` must be a matrix or data frame of posterior probabilities, or a fitted mixture with a posterior_matrix() method; no method for class \"%s\".",
       class(x)[[1]])
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.matrix <- function(x, ...) x

#' @rdname posterior_matrix
#' @export
posterior_matrix.data.frame <- function(x, ...) {
  numeric_column <- vapply(x, is.numeric, logical(1))
  if (!all(numeric_column)) {
    bad <- names(x)[!numeric_column][[1]]
    fail("`x` must have numeric columns only; column \"%s\" is of class \"%s\".",
         bad, class(x[[bad]])[[1]])
  }
  # Filling a double matrix column by column is the one copy a data frame
  # needs: integer columns are converted on the way in.
  p <- matrix(0, nrow(x), ncol(x), dimnames = list(NULL, names(x)))
  for (j in seq_along(x)) p[, j] <- x[[j]]
  p
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.Mclust <- function(x, ...) x$z

#' @rdname posterior_matrix
#' @export
posterior_matrix.flexmix <- function(x, ...) {
  if (!requireNamespace("flexmix", quietly = TRUE)) {
    fail("`x` is a flexmix fit; reading its posterior needs the flexmix package.")
  }
  flexmix::posterior(x)
}

#' @rdname posterior_matrix
#' @export
posterior_matrix.mixEM <- function(x, ...) x$posterior

# The checked posterior matrix of `x`: doubles, at least one row and column,
# no NA. A double matrix comes back as the same object; an integer one is
# converted once.
as_posterior <- function(x, arg = "x") {
  p <- posterior_matrix(x)
  if (is.data.frame(p)) p <- posterior_matrix.data.frame(p)
  if (!is.matrix(p)) {
    fail("`%s` must give a matrix of posterior probabilities; posterior_matrix() returned an object of class \"%s\".",
         arg, class(p)[[1]])
  }
  if (!is.numeric(p)) fail("`%s` must be numeric, not of type %s.", arg, typeof(p))
  if (ncol(p) == 0) fail("`%s` must have at least one column (one per component).", arg)
  if (nrow(p) == 0) fail("`%s` must have at least one row (one per observation).", arg)
  if (anyNA(p)) {
    at <- which(is.na(p), arr.ind = TRUE)[1, ]
    fail("`%s` must not contain NA or NaN; the first is in row %d, column %d.",
         arg, at[[1]], at[[2]])
  }
  if (!is.double(p)) storage.mode(p) <- "double"
  warn_if_not_probabilities(p, arg)
  p
}

warn_if_not_probabilities <- function(p, arg) {
  lo <- min(p)
  hi <- max(p)
  # a sum of probabilities may pass 1 by a rounding step or two
  if (lo < 0 || hi > 1 + 1e-12) {
    warning(sprintf("`%s` has values outside [0, 1] (from %g to %g); they are used as given.",
                    arg, lo, hi), call. = FALSE)
  }
  off <- which(!(abs(rowSums(p) - 1) <= 1e-3))
  if (length(off)) {
    warning(sprintf("%d of the %d rows of `%s` do not sum to 1 (row %d sums to %g); they are used as given.",
                    length(off), nrow(p), arg, off[[1]], sum(p[off[[1]], ])), call. = FALSE)
  }
  invisible(p)
}

# Component names for labels: the column names, with missing or repeated
# ones filled in so that every component has its own.
component_names <- function(p) {
  nm <- colnames(p)
  if (is.null(nm)) return(as.character(seq_len(ncol(p))))
  blank <- is.na(nm) | nm == ""
  nm[blank] <- as.character(which(blank))
  make.unique(nm)
}
