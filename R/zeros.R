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
#' could stay under them all. It is never below `.Machine$double.xmin`, so
#' that every ratio of two values of the result is a finite double.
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
  if (is.null(delta)) delta <- zero_delta(p)
  if (!is.numeric(delta) || length(delta) != 1 || is.na(delta) || !is.finite(delta) ||
      delta <= 0) {
    fail("`delta` must be a single positive number, not %s.", describe(delta))
  }
  zero <- underflowed(p)
  z <- rowSums(zero)
  rows <- which(z > 0)
  if (!length(rows)) return(p)
  kept <- ifelse(zero[rows, , drop = FALSE], 0, p[rows, , drop = FALSE])
  s <- rowSums(kept)
  over <- which(!(z[rows] * delta < s))
  if (length(over)) {
    i <- rows[[over[[1]]]]
    fail(paste("`delta` times the number of zeros of a row must be less than the sum of its",
               "other values; row %d has %d zeros and other values summing to %g, so `delta`",
               "must be less than %g, not %g."),
         i, z[[i]], s[[over[[1]]]], s[[over[[1]]]] / z[[i]], delta)
  }
  scale <- 1 - z[rows] * delta / s
  p[rows, ] <- ifelse(zero[rows, , drop = FALSE], delta, kept * scale)
  p
}

# Zeros and subnormal values: both have log ratios that are not finite.
underflowed <- function(p) abs(p) < .Machine$double.xmin

# 0.65 times the smallest value of `p` that is kept, but no smaller than the
# smallest normal double.
zero_delta <- function(p) {
  kept <- p[!underflowed(p) & p > 0]
  if (!length(kept)) fail("`x` must have a positive value for the default `delta`.")
  max(0.65 * min(kept), .Machine$double.xmin)
}

log_ratio_scores <- c("coda", "coda.norm")

# The exact zeros of `p` (a double matrix), counted only where they matter:
# for the log-ratio scores. The native pass over the input counts them on
# the call's threads without an N x K temporary.
count_zeros <- function(p, score, threads = 1L) {
  if (!is.character(score) || !score %in% log_ratio_scores) return(0)
  found <- .Call("kelvra_check_posterior", p, threads, PACKAGE = "kelvra")
  found[["zeros"]]
}

# `expr`, a run on `p`; when no merge can follow, its error says so with the
# zeros of `p` that may be why.
with_zero_remedy <- function(expr, p) {
  tryCatch(expr, kelvra_no_pair = function(e) {
    remedy <- zero_remedy(p)
    if (nzchar(remedy)) e$message <- paste0(sub("([^.])$", "\\1.", conditionMessage(e)), remedy)
    stop(e)
  })
}

# Warns before a run that the zeros of `p` make log ratios infinite.
warn_zeros <- function(p, score, threads = 1L, arg = "x") {
  zeros <- count_zeros(p, score, threads)
  if (zeros > 0 && !isFALSE(getOption("kelvra.warn_zeros"))) {
    warning(sprintf(paste("`%s` has %d exact zero%s (%.2g%% of its cells); with score \"%s\" each",
                          "makes a log ratio infinite, so criteria of the pairs it touches are",
                          "not finite. replace_zeros(%s) replaces them."),
                    arg, zeros, plural(zeros), 100 * zeros / length(p), score, arg),
            call. = FALSE)
  }
  zeros
}

# The cause and remedy of a failure or an NA that may follow from zeros, as
# a sentence to append to its message; "" when it does not. Without a score
# (a run that failed, whatever its criterion) every zero counts.
zero_remedy <- function(p, score = NULL) {
  if (is.null(p)) return("")
  zeros <- if (is.null(score)) sum(p == 0) else count_zeros(p, score)
  if (zeros == 0) return("")
  sprintf(" The posterior has %d exact zero%s, whose log ratios are infinite; replace_zeros() replaces them.",
          zeros, plural(zeros))
}
