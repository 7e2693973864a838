#' Sparsify a posterior matrix
#'
#' `sparsify()` drops the posterior probabilities below `below` and
#' renormalises the rows that lost one, giving a sparse matrix (a
#' \pkg{Matrix} `dgCMatrix`) whose cost follows its nonzeros. Each row keeps
#' its values not below `below` and, whatever `below` is, its largest value
#' (all of them, when several share it): no row that had a positive value
#' comes out empty, and the largest component of every row stays the
#' largest. A row that lost a positive value is divided by the sum of the
#' values it keeps, formed in column order as the other row sums of
#' kelvra are; a row that lost nothing (or only exact zeros) is kept as it
#' is, to the bit, so that `sparsify(p, below = 0)` holds the values of `p`.
#' A column whose values are all dropped becomes a column of zeros.
#'
#' The result carries, as its attribute `"bound"`, how much was removed and
#' the most any criterion of [merge_hierarchy()] can move because of it: a
#' list of `below`; `removed`, the largest share of a row's sum that was
#' dropped (delta below); `column_removed`, the share of each column's sum
#' that was dropped (its largest is epsilon); and `criteria`, a matrix with
#' a row per weight (`"cnst"`, `"prop"`, `"dich"`) and a column per score,
#' bounding `|C(a, b) - C'(a, b)|` over every pair, `a = b` included, where
#' `C` is the criterion of `p` and `C'` that of the sparsified matrix. The
#' bounds are for rows that sum to 1, in exact arithmetic; rounding comes on
#' top (a few units in the last place of a criterion). They are absolute,
#' not relative: a criterion near 0 (two components that barely overlap)
#' may change by much of itself, since its value may rest on the very
#' probabilities that were dropped.
#'
#' Each bound follows from what one row can lose. A row that loses the share
#' `m <= delta` of its sum has its kept values multiplied by `1 / (1 - m)`
#' and its dropped ones set to 0, so:
#' * score `"prop"` (`v[b]`) moves by at most `m`; score `"entr"` by at most
#'   `m * max(1 - log(m), 2 * log(2))` (it is homogeneous of degree 1, at
#'   most `(v[a] + v[b]) log 2`, and at most `v (1 - log v)` for a dropped
#'   `v`); score `"demp"` does not move, as the largest values of a row are
#'   kept and scaled alike (but for two values a rounding step apart, which
#'   the division may make equal).
#' * weights `"cnst"` and `"dich"` do not move (dominance is kept as for
#'   `"demp"`), so the criterion, a mean of scores, moves by no more than a
#'   row's score: the bounds above, in delta.
#' * weight `"prop"` (`v[a]`) moves too: the weights' shares of their sum
#'   change by a total variation of at most `epsilon + delta / (2 (1 -
#'   delta))`, which moves the mean by that times the range of the scores
#'   (1, or `2 log 2` for `"entr"`), on top of the scores' own change; the
#'   bound is capped at that range. A column that lost all its mass
#'   (epsilon = 1) has no weight left: its criteria become `NaN` (0/0), and
#'   the bound is `Inf`.
#' * scores `"demp.mod"`, `"coda"` and `"coda.norm"` have no bound (`Inf`
#'   wherever something was removed): a row where `a` and `b` are both
#'   dropped makes `v[b] / (v[a] + v[b])` NaN, and a single zero makes a log
#'   ratio infinite. Most pairs of a sparse posterior share such a row, so
#'   their criteria are `NaN`; these scores need the dense posterior (or
#'   [replace_zeros()]). Measured on `faithful_posterior` (7 components) at
#'   `below = 1e-30`: of the 42 criteria of distinct pairs, 12 of
#'   `"demp.mod"` become `NaN` under every weight and those left move by
#'   up to all of themselves under `"dich"` (1.6e-12 of themselves under
#'   `"cnst"`); every one of `"coda"` and `"coda.norm"` becomes `NaN` or
#'   infinite. At `below = 1e-6`, 40 of the 42 `"demp.mod"` criteria are
#'   `NaN`. On an Mclust fit of iris (2 components) at 1e-30, the two
#'   `"demp.mod"` criteria stay finite and move by up to 2.9e-6 of
#'   themselves (`"dich"`), and the log-ratio ones are lost.
#'
#' The default `below`, 1e-300, drops only values that have all but
#' underflowed: it is chosen so that, on the fits of the package's tests
#' (R's: Mclust, flexmix and mixtools fits of the Old Faithful eruptions,
#' Mclust fits of iris, `faithful_posterior`; Python's: scikit-learn
#' Gaussian mixtures of every covariance type), every criterion of every
#' weight with the scores `"prop"`, `"entr"` and `"demp"` stays within 1e-9
#' of itself, relative (at most 1.8e-13 was measured), and every hierarchy
#' merges the same pairs. No larger threshold passes: at 1e-290 a
#' scikit-learn fit's `"cnst"`/`"entr"` hierarchy merges in another order,
#' and at 1e-30 (which keeps about 80% of the positive values of these fits)
#' so do three, with merge criteria moved by up to 7e-4 of themselves. A
#' pair of components that barely overlap has a criterion of the order of
#' the tiny probabilities it rests on, which dropping them may take to 0,
#' and the last merges of well-separated groups are decided by such
#' criteria. A larger `below` buys sparsity at the cost the bound states:
#' `below = 1e-6` keeps about half the positive values of these fits.
#' @param x a numeric matrix or data frame of posterior probabilities, or a
#'   fitted mixture with a [posterior_matrix()] method: what
#'   [merge_hierarchy()] takes.
#' @param below the threshold: a single number from 0 to 1; values below it
#'   are dropped (but for each row's largest).
#' @return A `dgCMatrix` with the dimensions and dimnames of the posterior
#'   of `x`, and the attribute `"bound"` described above. For a fit this is
#'   a matrix, not a fit: a hierarchy built from it cannot take `newdata` or
#'   refit replicates.
#' @examples
#' s <- sparsify(faithful_posterior, below = 1e-6)
#' c(kept = length(s@x), of = length(faithful_posterior))
#' attr(s, "bound")$removed
#' attr(s, "bound")$criteria
#' @export
sparsify <- function(x, below = 1e-300) {
  p <- as_posterior(x)
  if (!is.numeric(below) || length(below) != 1 || is.na(below) || below < 0 || below > 1) {
    fail("`below` must be a single number from 0 to 1, not %s.", describe(below))
  }
  need_matrix_package()
  s <- .Call("kelvra_sparsify", p, as.double(below), PACKAGE = "kelvra")
  out <- methods::new("dgCMatrix", i = s[[2]], p = s[[1]], x = s[[3]], Dim = dim(p),
                      Dimnames = sparse_dimnames(p))
  names(s[[5]]) <- colnames(p)
  attr(out, "bound") <- list(below = as.double(below), removed = s[[4]],
                             column_removed = s[[5]], criteria = s[[6]])
  out
}

need_matrix_package <- function() {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    fail("sparsify() gives a sparse matrix of the Matrix package, which is not installed.")
  }
}

# A dgCMatrix keeps dimnames as a list of two, NULL where a side has none.
sparse_dimnames <- function(p) {
  d <- dimnames(p)
  if (is.null(d)) list(NULL, NULL) else d
}
