#' A hierarchy as an hclust tree or a dendrogram
#'
#' `as.hclust()` and `as.dendrogram()` turn a hierarchy from
#' [merge_hierarchy()] into the tree classes of \pkg{stats}, so that
#' [stats::cutree()], `plot()` and the dendrogram tools of other packages
#' work on it.
#'
#' The height of a merge is its step number: 1 for the first merge, K - 1
#' for the last. Tree tools need heights that grow along the tree, and the
#' criteria of successive merges need not shrink (nor grow), so they are not
#' used as heights; a cut at height h leaves K - floor(h) clusters. The
#' criteria are in `x$merges$criterion` and on the tree drawn by
#' [plot.kelvra_hierarchy()].
#'
#' @param x,object a hierarchy from [merge_hierarchy()] with at least two
#'   components.
#' @param ... `as.dendrogram()`: passed to the `hclust` method of
#'   [stats::as.dendrogram()]; `as.hclust()`: unused.
#' @return An object of class `hclust` (labels: the component names;
#'   `cutree(as.hclust(x), k)` equals [cut_hierarchy()]`(x, k)`), or of
#'   class `dendrogram`.
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' tree <- as.hclust(h)
#' stats::cutree(tree, 3)
#' cut_hierarchy(h, 3)
#' plot(as.dendrogram(h))
#' @importFrom stats as.hclust as.dendrogram
#' @export
as.hclust.kelvra_hierarchy <- function(x, ...) {
  n <- x$n_components
  if (n < 2) {
    fail("`x` must have at least two components to form a tree; it has %d.", n)
  }
  merge <- matrix(0L, n - 1L, 2L)
  # hclust number of the cluster at each position: -j for component j,
  # s for the cluster formed at step s
  id <- -seq_len(n)
  members <- vector("list", n - 1L)
  leaves <- function(i) if (i < 0) -i else members[[i]]
  for (s in seq_len(n - 1L)) {
    pos <- sort(c(x$merges$first[[s]], x$merges$second[[s]]))
    merge[s, ] <- id[pos]
    members[[s]] <- c(leaves(id[pos[[1]]]), leaves(id[pos[[2]]]))
    id[pos[[1]]] <- s
    id <- id[-pos[[2]]]
  }
  structure(list(
    merge = merge,
    height = as.double(seq_len(n - 1L)),
    order = members[[n - 1L]],
    labels = x$components,
    method = if (is.null(x$criterion)) {
      sprintf("%s/%s, %s merge", plain_label(x, "weight"), plain_label(x, "score"), x$merge)
    } else {
      x$criterion
    },
    call = x$call,
    dist.method = NULL
  ), class = "hclust")
}

#' @rdname as.hclust.kelvra_hierarchy
#' @export
as.dendrogram.kelvra_hierarchy <- function(object, ...) {
  as.dendrogram(as.hclust(object), ...)
}
