#' Replace the exact zeros of a posterior matrix
#'
#' `replace_zeros()` gives the posterior probabilities of a fitted mixture
#' without exact zeros, so that the log-ratio scores `"coda"` and
#' `"coda.norm"` of [merge_hierarchy()] stay finite. It is the
#' multiplicative replacement of compositional data analysis (Martín-Fernández,
#' Barceló-Vidal and Pawlowsky-Glahn, 2003): in each row, every zero becomes
#' `delta` and the other values are multiplied by `1 - z * delta / s`, where
#' `z` is the number of zeros of the row and `s` the sum of its other
#' values. The row keeps its
#' sum, and the ratios between its non-zero values are unchanged; rows
#' without zeros are returned as they are.
#'
#' A zero in the posterior of a real fit is a probability that underflowed:
#' a value too small for a double, not a component the observation cannot
#' belong to. Values that underflowed part of the way, subnormal doubles
#' below `.Machine$double.xmin` (about 2.2e-308), are replaced as zeros too:
#' the ratio of 1 to one of them is larger than the largest double, so its
#' log ratio would be infinite all the same.
#'
#' The default `delta` is 0.65 times the smallest value that is kept, the
#' fraction the compositional literature uses below a detection limit:
#' every replaced value stays below every probability that was computed, as
#' the underflowed ones were, and posteriors of real fits reach far below
#' any fixed value one might choose (1e-300 and less), so no fixed `delta`
#' could stay under them all. In a coarse posterior, where that smallest
#' value is large, it is lowered until no kept value moves by more than a
#' millionth of itself: `delta` is at most `1e-6 * s / z` for every row with
#' zeros, so that `rbind(c(1, 0, 0), c(0.6, 0.4, 0))` keeps its first row at
#' 1 give or take 1e-6. It is never below `.Machine$double.xmin`, so
#' that every ratio of two values of the result is a finite double.
#'
#' A row of zeros only has nothing to keep its sum with: it is an error,
#' which names the row. The row sums `s` are formed in row order.
#'
#' @param x a numeric matrix or data frame of posterior probabilities, or a
#'   fitted mixture with a [posterior_matrix()] method: what
#'   [merge_hierarchy()] takes.
#' @param delta the value that replaces each zero: `NULL` for the default
#'   above, or a single positive number, small enough that `z * delta` is less than the sum of every row
#'   with `z` zeros.
#' @return The posterior matrix of `x` (a double matrix with its dimnames)
#'   with its zeros replaced. For a fit this is a matrix, not a fit: a
#'   hierarchy built from it cannot take `newdata` or refit replicates.
#' @references Martín-Fernández, J. A., Barceló-Vidal, C. and
#'   Pawlowsky-Glahn, V. (2003). Dealing with zeros and missing values in
#'   compositional data sets using nonparametric imputation. *Mathematical
#'   Geology* 35, 253-278.
#' @examples
#' p <- rbind(c(0.7, 0.3, 0), c(0.5, 0.25, 0.25))
#' replace_zeros(p, delta = 1e-6)
#' q <- replace_zeros(faithful_posterior)
#' range(rowSums(q) - rowSums(faithful_posterior))
#' @export
replace_zeros <- function(x, delta = NULL) {
  p <- as_posterior(x)
  if (!is.null(delta) && (!is.numeric(delta) || length(delta) != 1 || is.na(delta) ||
                          !is.finite(delta) || delta <= 0)) {
    fail("`delta` must be a single positive number, not %s.", describe(delta))
  }
  .Call("kelvra_replace_zeros", p, if (!is.null(delta)) as.double(delta), PACKAGE = "kelvra")
}

log_ratio_scores <- c("coda", "coda.norm")

# The exact zeros and the subnormal values of `p` (a double matrix), as
# c(zeros, subnormals): the core's count, on the call's threads without an
# N x K temporary.
zero_counts <- function(p, threads = 1L) {
  if (is_sparse_posterior(p)) return(sparse_zero_counts(p))
  found <- .Call("kelvra_check_posterior", p, threads, PACKAGE = "kelvra")
  found[c("zeros", "subnormals")]
}

# The same, counted only where they matter: for the log-ratio scores.
count_zeros <- function(p, score, threads = 1L) {
  if (!is.character(score) || !score %in% log_ratio_scores) return(c(0, 0))
  zero_counts(p, threads)
}

# "12 exact zeros and 3 subnormal values" for counts c(zeros, subnormals);
# a count of 0 is left out.
zeros_text <- function(counts) {
  parts <- c(if (counts[[1]] > 0) sprintf("%d exact zero%s", counts[[1]], plural(counts[[1]])),
             if (counts[[2]] > 0) sprintf("%d subnormal value%s", counts[[2]], plural(counts[[2]])))
  paste(parts, collapse = " and ")
}

# `expr`, a run on `p`; when no merge can follow, its error says so with the
# zeros of `p` that may be why.
with_zero_remedy <- function(expr, p, score = NULL, fit = NULL) {
  tryCatch(expr, kelvra_no_pair = function(e) {
    remedy <- zero_remedy(p, score, fit, every = TRUE)
    if (nzchar(remedy)) e$message <- paste0(sub("([^.])$", "\\1.", conditionMessage(e)), remedy)
    stop(e)
  })
}

# Warns before a run that the zeros of `p` make log ratios infinite. For a
# fit (`fit` not a matrix or data frame) the remedy is the log path: the
# fit's own log posteriors where it has them, else log posteriors given.
warn_zeros <- function(p, score, threads = 1L, arg = "x", fit = NULL) {
  counts <- count_zeros(p, score, threads)
  if (sum(counts) > 0 && !isFALSE(getOption("kelvra.warn_zeros"))) {
    remedy <- zeros_fix(fit, sprintf("replace_zeros(%s) replaces them.", arg))
    warning(sprintf(paste("`%s` has %s (%.2g%% of its cells); with score \"%s\" each",
                          "makes a log ratio infinite, so criteria of the pairs it touches are",
                          "not finite. %s"),
                    arg, zeros_text(counts), 100 * sum(counts) / length(p), score, remedy),
            call. = FALSE)
  }
  counts
}

# The remedy for zeros under a log-ratio score, as a sentence: for a fit
# (`fit` not NULL, a matrix or a data frame) the log path, from the fit's
# own log posteriors where it has them, else from log posteriors given;
# for a bare matrix `matrix_fix`.
zeros_fix <- function(fit, matrix_fix) {
  if (is.null(fit) || is.matrix(fit) || is.data.frame(fit)) return(matrix_fix)
  if (has_log_posterior(fit)) {
    return("log_posterior = NULL (the default) computes the log ratios from the fit's log posteriors, which stay finite.")
  }
  "Give the fit's log posteriors as `log_posterior`, which stay finite, or replace the zeros with replace_zeros()."
}

# The cause and remedy of a failure or an NA that may follow from zeros, as
# a sentence to append to its message; "" when it does not. With `every`
# (a run that failed, whatever its criterion) every zero counts, else only
# under a log-ratio score; the log path is the remedy only for a fit under
# a log-ratio score.
zero_remedy <- function(p, score = NULL, fit = NULL, every = is.null(score)) {
  if (is.null(p)) return("")
  counts <- if (every) zero_counts(p) else count_zeros(p, score)
  if (sum(counts) == 0) return("")
  if (!is.character(score) || !score %in% log_ratio_scores) fit <- NULL
  sprintf(" The posterior has %s, whose log ratios are infinite; %s", zeros_text(counts),
          zeros_fix(fit, "replace_zeros() replaces them."))
}
