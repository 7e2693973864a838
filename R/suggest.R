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
#' With `rule = "cutoff"` it follows Hennig's rule instead: merging stops
#' where the next merge's criterion falls below `cutoff` (or is `NA`), and
#' the number of clusters before that merge is returned (1 when no merge
#' falls below it). `cutoff` defaults, for the Gaussian criteria (see
#' [gaussian_criteria]), to Hennig's 0.1 for `"bhat"` and 0.2 for
#' `"ridge.ratio"`; for other criteria it must be given. The cutoff rule is
#' the default for the Gaussian criteria, the elbow rule for the others.
#'
#' @param h a hierarchy from [merge_hierarchy()].
#' @param rule `"elbow"` or `"cutoff"`; by default `"cutoff"` for a
#'   hierarchy of a Gaussian criterion, else `"elbow"`.
#' @param cutoff for `rule = "cutoff"`, the least criterion of a merge that
#'   is made; `NULL` for the criterion's default.
#' @return A single integer from 1 to K, or (elbow rule) `NA` with a warning
#'   when some merge criterion is not finite (the running total is then
#'   undefined).
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' suggest_k(h)
#' plot(h, type = "criterion")
#' @export
suggest_k <- function(h, rule = c("elbow", "cutoff"), cutoff = NULL) {
  check_hierarchy(h)
  rule <- if (missing(rule)) {
    if (is.null(h$criterion)) "elbow" else "cutoff"
  } else {
    check_choice(rule, c("elbow", "cutoff"), "rule")
  }
  if (rule == "cutoff") return(suggest_by_cutoff(h, cutoff))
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

# Hennig's rule: the clusters left when the first merge whose criterion is
# below `cutoff` (or NA) is not made.
suggest_by_cutoff <- function(h, cutoff) {
  if (is.null(cutoff)) {
    if (is.null(h$criterion)) {
      fail("`cutoff` must be given for the \"cutoff\" rule on a hierarchy of weight and score; defaults exist for the Gaussian criteria only.")
    }
    cutoff <- gaussian_cutoffs[[h$criterion]]
  }
  if (!is.numeric(cutoff) || length(cutoff) != 1 || is.na(cutoff)) {
    fail("`cutoff` must be a single number, not %s.", describe(cutoff))
  }
  m <- h$merges
  stop_at <- which(is.na(m$criterion) | m$criterion < cutoff)
  if (length(stop_at) == 0) return(1L)
  as.integer(m$clusters[[stop_at[[1]]]])
}
