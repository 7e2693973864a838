#' Suggest a number of clusters
#'
#' `suggest_k()` proposes a number of clusters from the criteria of the
#' merges of a hierarchy, by the elbow rule used for entropy merging: it
#' takes the total criterion of the merges that lead from K clusters down
#' to k, for every k from 1 to K, fits a continuous two-segment piecewise
#' linear function of k by least squares for each break point k0 from 2 to
#' K - 1, and returns the k0 with the smallest residual sum of squares (the
#' smallest such k0 when several fit equally well).
#'
#' With weight `"cnst"` and score `"entr"` the total criterion is the
#' entropy saved per observation, and the break point is the elbow of the
#' entropy plot: above it merges still save much entropy (the components
#' overlap), below it little. For other criteria the same rule is applied to
#' their running total. The result is a suggestion, a place to start
#' looking; it is no test, and for K below 3 it is simply K.
#'
#' @param h a hierarchy from [merge_hierarchy()].
#' @return A single integer from 1 to K, or `NA` with a warning when some
#'   merge criterion is not finite (the running total is then undefined).
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' suggest_k(h)
#' plot(h, type = "criterion")
#' @export
suggest_k <- function(h) {
  check_hierarchy(h)
  n <- h$n_components
  if (n < 3) return(as.integer(n))
  criterion <- h$merges$criterion
  if (!all(is.finite(criterion))) {
    warning("`h` has merge criteria that are not finite; no number of clusters is suggested.",
            call. = FALSE)
    return(NA_integer_)
  }
  # total[k]: criterion summed over the merges from K down to k clusters
  total <- c(rev(cumsum(criterion)), 0)
  k <- seq_len(n)
  breaks <- 2:(n - 1)
  rss <- vapply(breaks, function(k0) {
    design <- cbind(1, pmin(k - k0, 0), pmax(k - k0, 0))
    sum(qr.resid(qr(design), total)^2)
  }, numeric(1))
  # Rounding must not decide between fits that are equally good.
  scale <- sum((total - mean(total))^2)
  as.integer(breaks[which(rss <= min(rss) + 1e-10 * scale)[[1]]])
}
