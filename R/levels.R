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
#' @return `cut_hierarchy()`: an integer vector with one element per
#'   component, named after the components. `merged_posterior()`: an N x k
#'   numeric matrix. `classify()`: an integer vector with one element per
#'   observation, the column of `merged_posterior(h, k)` with the largest
#'   value (the first of equal ones).
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' cut_hierarchy(h, 3)
#' head(merged_posterior(h, 3))
#' table(classify(h, 3))
#' @export
cut_hierarchy <- function(h, k = suggest_k(h)) {
  check_hierarchy(h)
  k <- checked_k(k, h$n_components, missing(k))
  cluster <- integer(h$n_components)
  for (j in seq_len(k)) cluster[h$levels[[k]][[j]]] <- j
  names(cluster) <- h$components
  cluster
}

#' @rdname cut_hierarchy
#' @export
merged_posterior <- function(h, k) {
  check_hierarchy(h)
  k <- check_k(k, h$n_components)
  if (is.null(h$posterior)) {
    fail("`h` must keep a posterior matrix; it was made from Gaussian parameters without one (give the list a `z`).")
  }
  merge_posterior(h, h$posterior, k)
}

#' @rdname cut_hierarchy
#' @export
classify <- function(h, k = suggest_k(h)) {
  check_hierarchy(h)
  most_probable(merged_posterior(h, checked_k(k, h$n_components, missing(k))))
}

# The N x k posterior of the clusters of level k, from `p`, a checked
# posterior of h's components in h's column order (h's own or that of new
# observations).
merge_posterior <- function(h, p, k) {
  clusters <- h$levels[[k]]
  # The merges replayed in their order, each joined column the sum of its
  # two parts as the hierarchy formed it: for merge = "sum" these are
  # exactly the columns whose criteria chose the next merge.
  cols <- lapply(seq_len(ncol(p)), function(c) p[, c])
  m <- h$merges
  cols <- replay_merges(cols, m$first, m$second, function(x, y, s) x + y,
                        steps = h$n_components - k)
  matrix(unlist(cols, use.names = FALSE), nrow(p), k, dimnames = list(
    rownames(p),
    vapply(clusters, cluster_name, "", h = h)
  ))
}

# The most probable cluster of each row of a merged posterior, the first of
# equal ones.
most_probable <- function(merged) {
  cluster <- max.col(merged, ties.method = "first")
  names(cluster) <- rownames(merged)
  cluster
}
