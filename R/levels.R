#' One level of a hierarchy
#'
#' At k clusters, `cut_hierarchy()` gives the cluster of every component,
#' `merged_posterior()` the posterior probability of every cluster for every
#' observation, and `classify()` the most probable cluster of every
#' observation.
#'
#' Clusters are numbered 1 to k in the order of their first component, as
#' [stats::cutree()] numbers them: `cut_hierarchy(h, k)` equals
#' `cutree(as.hclust(h), k)`. Column j of `merged_posterior(h, k)` is the sum
#' of the posterior columns of the components of cluster j, the probability
#' that the observation belongs to one of them (also for a hierarchy built
#' with `merge = "product"`, whose levels were chosen on products). Its
#' columns are named after their components, joined by `"+"`.
#'
#' @param h a hierarchy from [merge_hierarchy()].
#' @param k the number of clusters, a whole number from 1 to the number of
#'   components; for `cut_hierarchy()` and `classify()` by default
#'   [suggest_k()]'s suggestion.
#' @param axis for `cut_hierarchy()` and `classify()` without `k`: the axis
#'   of [suggest_k()]'s elbow, `"clusters"` or `"merged"` (see there); not
#'   used when `k` is given.
#' @param by for `classify()`: `"clusters"`, the most probable cluster of
#'   each observation, or `"components"`, the cluster of its most probable
#'   component (the fit's own classification carried through the merges, as
#'   fpc's `mergenormals()` classifies). The two part only for an
#'   observation whose most probable component is in a cluster that is not
#'   its most probable one.
#' @return `cut_hierarchy()`: an integer vector with one element per
#'   component, named after the components. `merged_posterior()`: an N x k
#'   numeric matrix. `classify()`: an integer vector with one element per
#'   observation, the column of `merged_posterior(h, k)` with the largest
#'   value (the first of equal ones), or with `by = "components"` the
#'   cluster of the largest column of the hierarchy's posterior (the first
#'   of equal ones); 0 for an observation of the noise component of an
#'   `Mclust` fit with one (see [merge_hierarchy()]).
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' cut_hierarchy(h, 3)
#' head(merged_posterior(h, 3))
#' table(classify(h, 3))
#' table(classify(h, axis = "merged"))
#' @export
cut_hierarchy <- function(h, k = suggest_k(h, axis = axis), axis = c("clusters", "merged")) {
  check_hierarchy(h)
  k <- checked_k(k, h$n_components, missing(k))
  m <- h$merges
  cluster <- .Call("kelvra_cut", m$first, m$second, h$n_components, k, PACKAGE = "kelvra")
  names(cluster) <- h$components
  cluster
}

#' @rdname cut_hierarchy
#' @export
merged_posterior <- function(h, k) {
  check_hierarchy(h)
  k <- check_k(k, h$n_components)
  merge_posterior(h, kept_posterior(h), k)
}

kept_posterior <- function(h) {
  if (is.null(h$posterior)) {
    fail("`h` must keep a posterior matrix; it was made from Gaussian parameters without one (give the list a `z`).")
  }
  h$posterior
}

#' @rdname cut_hierarchy
#' @export
classify <- function(h, k = suggest_k(h, axis = axis), axis = c("clusters", "merged"),
                     by = c("clusters", "components")) {
  check_hierarchy(h)
  by <- check_choice(by, c("clusters", "components"), "by")
  k <- checked_k(k, h$n_components, missing(k))
  cl <- classes_at(h, kept_posterior(h), k, by)
  names(cl) <- rownames(h$posterior)
  classify_noise(cl, h$posterior, h$noise)
}

# The cluster at level k of each row of `p` (a posterior of h's components):
# its most probable cluster, or by = "components" the cluster of its most
# probable component.
classes_at <- function(h, p, k, by) {
  if (by == "clusters") return(most_probable(merge_posterior(h, p, k)))
  component <- most_probable(merge_posterior(h, p, h$n_components))
  cl <- unname(cut_hierarchy(h, k))[component]
  names(cl) <- names(component)
  cl
}

# The N x k posterior of the clusters of level k, from `p`, a checked
# posterior of h's components in h's column order (h's own or that of new
# observations).
merge_posterior <- function(h, p, k) {
  # The merges replayed in their order, each joined column the sum of its
  # two parts as the hierarchy formed it: for merge = "sum" these are
  # exactly the columns whose criteria chose the next merge.
  m <- h$merges
  if (is_sparse_posterior(p)) return(sparse_merged_posterior(h, p, k))
  merged <- .Call("kelvra_merged_posterior", p, m$first, m$second, k, PACKAGE = "kelvra")
  dimnames(merged) <- list(rownames(p), vapply(h$levels[[k]], cluster_name, "", h = h))
  merged
}

# The most probable cluster of each row of a merged posterior, the first of
# equal ones.
most_probable <- function(merged) {
  if (is_sparse_posterior(merged)) return(sparse_most_probable(merged))
  cluster <- .Call("kelvra_classify", merged, PACKAGE = "kelvra")
  names(cluster) <- rownames(merged)
  cluster
}
