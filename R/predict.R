#' Clusters of new observations
#'
#' `predict()` carries the clusters of a hierarchy over to observations the
#' mixture was not fitted to. Give either the new observations themselves
#' as `newdata`, which the fitted model kept in `object$fit` turns into
#' posterior probabilities of its components (see [posterior_matrix()]), or
#' those posterior probabilities directly as `posterior`. At level `k` the
#' posterior of each cluster is the sum over its components, as
#' [merged_posterior()] forms it, and the class of an observation its most
#' probable cluster, as [classify()] chooses it: on the posterior the
#' hierarchy was built from, `predict()` gives exactly what those two give.
#'
#' A `posterior` must have one column per component of the hierarchy. When
#' both it and the hierarchy's posterior have column names, its columns are
#' matched to the components by name, in any order; otherwise by position.
#' For a hierarchy that left out components (see [merge_hierarchy()]), it
#' may instead have a column per component of the mixture, as the fit's own
#' prediction has: the left-out ones are dropped.
#'
#' @param object a hierarchy from [merge_hierarchy()].
#' @param newdata new observations, in the form the fitted model takes
#'   them ([posterior_matrix()] lists them); `object` must have been made
#'   from a fitted mixture.
#' @param posterior an N' x K matrix or data frame of posterior
#'   probabilities of the same K components for N' observations.
#' @param k the number of clusters, a whole number from 1 to K; by default
#'   [suggest_k()]'s suggestion.
#' @param axis without `k`: the axis of [suggest_k()]'s elbow,
#'   `"clusters"` or `"merged"`; not used when `k` is given.
#' @param type `"class"` for the cluster of each observation, or
#'   `"posterior"` for the posterior probability of each cluster.
#' @param by for `type = "class"`: `"clusters"`, the most probable cluster,
#'   or `"components"`, the cluster of the most probable component, as
#'   [classify()] takes them.
#' @param ... passed on to [posterior_matrix()] with `newdata`.
#' For a hierarchy that keeps the noise component of an `Mclust` fit apart,
#' the fit's prediction holds a noise column, and a `posterior` may hold it
#' as its last column (K + 1 in all); an observation whose noise
#' probability exceeds every component's is of class 0, as in [classify()].
#' Without that column every observation goes to a cluster.
#'
#' @return For `type = "class"`, an integer vector with one element per
#'   new observation: its cluster, 1 to k, numbered as [cut_hierarchy()]
#'   numbers them (0 for the noise). For `type = "posterior"`, an N' x k
#'   numeric matrix whose
#'   columns are named after their components, as in [merged_posterior()].
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' # the training posterior gives the training clusters
#' identical(predict(h, posterior = faithful_posterior, k = 3), classify(h, 3))
#' round(predict(h, posterior = faithful_posterior[1:4, ], k = 2,
#'               type = "posterior"), 3)
#'
#' if (requireNamespace("mclust", quietly = TRUE)) {
#'   # Mclust() finds its helpers on the search path
#'   suppressPackageStartupMessages(library(mclust))
#'   train <- faithful[seq(1, 272, by = 2), ]
#'   test <- faithful[seq(2, 272, by = 2), ]
#'   h <- merge_hierarchy(Mclust(train, G = 5, verbose = FALSE))
#'   table(predict(h, newdata = test, k = 2))
#' }
#' @importFrom stats predict
#' @export
predict.kelvra_hierarchy <- function(object, newdata = NULL, posterior = NULL,
                                     k = suggest_k(object, axis = axis),
                                     type = c("class", "posterior"),
                                     axis = c("clusters", "merged"),
                                     by = c("clusters", "components"), ...) {
  check_hierarchy(object, "object")
  type <- check_choice(type, c("class", "posterior"), "type")
  by <- check_choice(by, c("clusters", "components"), "by")
  k <- checked_k(k, object$n_components, missing(k))
  p <- new_posterior(object, newdata, posterior, ...)
  if (type == "posterior") return(merge_posterior(object, p, k))
  classify_noise(classes_at(object, p, k, by), p, attr(p, "noise"))
}

# The checked posterior of the new observations, its columns in the order
# of object's components; for a hierarchy that keeps a noise component
# apart, the noise column (the last one, which its fit predicts, and which a
# `posterior` may hold) as the attribute "noise".
new_posterior <- function(object, newdata, posterior, ...) {
  given <- c(!is.null(newdata), !is.null(posterior))
  if (sum(given) != 1) {
    fail("Exactly one of `newdata` and `posterior` must be given, %s.",
         if (all(given)) "not both" else "but neither is")
  }
  if (!is.null(posterior)) {
    if (!is.matrix(posterior) && !is.data.frame(posterior)) {
      fail("`posterior` must be a matrix or data frame of posterior probabilities, not an object of class \"%s\".",
           class(posterior)[[1]])
    }
    # the columns first: a posterior of other components would only warn
    # that its rows do not sum to 1
    p <- posterior_matrix(posterior)
    if (!holds_noise(object, p)) {
      # a posterior of every component is checked whole, before the left-out go
      if (length(object$left_out) && NCOL(p) == all_components(object)) {
        return(match_components(object, as_posterior(p, "posterior")))
      }
      return(as_posterior(match_components(object, p), "posterior"))
    }
    p <- apart_noise(object, as_posterior(p, "posterior"))
    return(keep_noise(match_components(object, p), p))
  }
  if (is.null(object$fit)) {
    fail("`newdata` needs the fitted mixture, but `object` was made from a matrix of posterior probabilities and keeps none; give the new observations' posterior probabilities as `posterior` instead.")
  }
  p <- if (is.null(object$gaussian)) {
    posterior_matrix(object$fit, newdata = newdata, ...)
  } else {
    gaussian_new_posterior(object, newdata)
  }
  arg <- "posterior_matrix(object$fit, newdata)"
  # checked with its noise column, whose loss is kelvra's, not the fit's
  p <- apart_noise(object, as_posterior(p, arg))
  # a method that ignores `newdata` would hand back the training posterior
  if ((!is.list(newdata) || is.data.frame(newdata)) && nrow(p) != NROW(newdata)) {
    fail("`%s` must have one row per row of `newdata` (%d), not %d.", arg, NROW(newdata), nrow(p))
  }
  keep_noise(match_components(object, p, arg), p)
}

# `p` without the noise column of a hierarchy that keeps one apart, which
# then rides along as the attribute "noise"; `p` as it is otherwise, or when
# it has only the components' columns.
apart_noise <- function(object, p) {
  if (!holds_noise(object, p)) return(p)
  structure(p[, seq_len(all_components(object)), drop = FALSE], noise = p[, ncol(p)])
}

holds_noise <- function(object, p) {
  !is.null(object$noise) && NCOL(p) == all_components(object) + 1L
}

# The components of the posterior object was built from, those it left
# out (for a mass below `min_mass`) included.
all_components <- function(object) object$n_components + length(object$left_out)

# `p`, a posterior of all the components of the mixture, without those
# `object` left out: by name where both carry names, else by position.
drop_left_out <- function(object, p) {
  if (!length(object$left_out) || ncol(p) != all_components(object)) return(p)
  named <- !is.null(colnames(p)) && !is.null(colnames(object$posterior))
  keep <- if (named) !(colnames(p) %in% object$left_out) else object$kept_columns
  p[, keep, drop = FALSE]
}

keep_noise <- function(p, from) {
  attr(p, "noise") <- attr(from, "noise")
  p
}

# `p` with its columns matched to object's components: by name when both
# carry names, else by position.
match_components <- function(object, p, arg = "posterior") {
  p <- drop_left_out(object, p)
  n <- object$n_components
  if (ncol(p) != n) {
    fail("`%s` must have one column per component of `object` (%d), not %d.", arg, n, ncol(p))
  }
  if (is.null(colnames(object$posterior))) return(p)
  match_columns(p, object$components, arg, "the components of `object`")
}
