# Observation weights: one non-negative weight per row of the posterior,
# multiplying that row's weight and score in every criterion, so a criterion
# is sum(w_i s_i u_i) / sum(w_i u_i) over the rows in order. A row of weight
# 0 is left out, as if it were not there.

# The checked weights as the engine takes them (a plain double vector), or
# NULL for none; `n` is the number of observations.
check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || is.object(weights) || !is.null(dim(weights))) {
    fail("`weights` must be a numeric vector with one weight per observation, not %s.",
         describe(weights))
  }
  if (length(weights) != n) {
    fail("`weights` must have one weight per observation (%.0f), not %.0f.", n,
         length(weights))
  }
  bad <- which(!(is.finite(weights) & weights >= 0))
  if (length(bad) > 0) {
    fail("`weights` must be finite and non-negative; weights[%.0f] is %s.", bad[[1]],
         format(weights[[bad[[1]]]]))
  }
  if (!any(weights > 0)) fail("`weights` must not all be zero.")
  as.double(weights)
}

# Weights go with the built-in weight and score methods only.
refuse_weights <- function(what) {
  fail("`weights` go with the built-in weight and score methods; %s take no observation weights.",
       what)
}

# The sparse engine takes no observation weights yet.
refuse_sparse_weights <- function(weights) {
  if (is.null(weights)) return(invisible())
  fail("`weights` go with a dense posterior only for now: the engine of sparse posteriors takes no observation weights; give `as.matrix(x)` to weight its rows.")
}
