#' A hierarchy as an hclust tree or a dendrogram
#'
#' `as.hclust()` and `as.dendrogram()` turn a hierarchy from
#' [merge_hierarchy()] into the tree classes of \pkg{stats}, so that
#' [stats::cutree()], `plot()` and the dendrogram tools of other packages
#' work on it.
#'
#' With `height = "criterion"` a merge stands at the running total of the
#' merge criteria up to it: the first merge at its criterion, each later one
#' higher by its own, as mclust's `combiTree(yaxis = "entropy")` draws
#' entropy merging. A large merge is then a long branch, and
#' `cutree(tree, h = )` cuts on the criterion's scale. Tree tools need
#' heights that never go down, so this holds only where every criterion is
#' finite and not negative; otherwise (the log-ratio scores, whose criteria
#' are mostly negative, or a criterion that is not finite) the heights are
#' the steps, as with `height = "step"`: 1 for the first merge, K - 1 for
#' the last, so that a cut at height h leaves K - floor(h) clusters. The
#' tree's `height.scale` says which was used.
#'
#' For the Gaussian criteria (see [gaussian_criteria]) a merge stands
#' instead at 1 minus its value: they are similarities in \[0, 1\] whose
#' values fall as merging goes on, so 1 - value is the dissimilarity at
#' which the clusters join, as for a distance-based tree, and a running
#' total would give the closest pairs the longest branches. Where a later
#' merge has a larger value than an earlier one, it stands at the earlier
#' one's height, so that heights never go down (a `"ridge.uni"` merge of a
#' multimodal pair, valued below 0, stands above 1). Hennig's cutoff rule is then
#' a cut: `cutree(tree, h = 1 - cutoff)` gives the clusters of
#' `suggest_k(x, "cutoff", cutoff)`.
#'
#' @param x,object a hierarchy from [merge_hierarchy()] with at least two
#'   components.
#' @param height `"criterion"` or `"step"`: the heights of the merges.
#' @param ... `as.dendrogram()`: passed to the `hclust` method of
#'   [stats::as.dendrogram()]; `as.hclust()`: unused.
#' @return An object of class `hclust` (labels: the component names;
#'   `cutree(as.hclust(x), k)` equals [cut_hierarchy()]`(x, k)`; its extra
#'   element `height.scale` is `"criterion"` or `"step"`), or of class
#'   `dendrogram`.
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' tree <- as.hclust(h)
#' stats::cutree(tree, 3)
#' cut_hierarchy(h, 3)
#' # a cut on the criterion's scale: the merges that saved little entropy
#' stats::cutree(tree, h = 0.05)
#' plot(as.dendrogram(h))
#' @importFrom stats as.hclust as.dendrogram
#' @export
as.hclust.kelvra_hierarchy <- function(x, height = c("criterion", "step"), ...) {
  height <- check_choice(height, c("criterion", "step"), "height")
  n <- x$n_components
  check_two_components(n, "form a tree")
  merge <- matrix(0L, n - 1L, 2L)
  # hclust number of the cluster at each position: -j for component j,
  # s for the cluster formed at step s
  members <- vector("list", n - 1L)
  leaves <- function(i) if (i < 0) -i else members[[i]]
  m <- x$merges
  join <- function(i, j, s) {
    # hclust lists the two in the order of their positions
    pair <- if (m$first[[s]] < m$second[[s]]) c(i, j) else c(j, i)
    merge[s, ] <<- pair
    members[[s]] <<- c(leaves(pair[[1]]), leaves(pair[[2]]))
    s
  }
  replay_merges(as.list(-seq_len(n)), m$first, m$second, join)
  scale <- tree_scale(x, height)
  structure(list(
    merge = merge,
    height = tree_heights(x, scale),
    order = members[[n - 1L]],
    labels = x$components,
    method = if (is.null(x$criterion)) {
      sprintf("%s/%s, %s merge", method_label(x, "weight"), method_label(x, "score"), x$merge)
    } else {
      x$criterion
    },
    call = x$call,
    dist.method = NULL,
    height.scale = scale
  ), class = "hclust")
}

# The scale the heights are on: the criterion's where its running total
# (for a Gaussian criterion, 1 - value) never goes down, else the step.
tree_scale <- function(h, height) {
  criterion <- h$merges$criterion
  rising <- if (is.null(h$criterion)) all(criterion >= 0) else all(criterion <= 1)
  if (height == "criterion" && all(is.finite(criterion)) && rising) {
    "criterion"
  } else {
    "step"
  }
}

# A Gaussian criterion is a similarity in [0, 1] that falls as merging goes
# on: its tree stands at 1 - value, kept from going down where a later merge
# has a larger value than an earlier one.
tree_heights <- function(h, scale) {
  criterion <- h$merges$criterion
  if (scale == "step") return(as.double(seq_along(criterion)))
  if (is.null(h$criterion)) cumsum(criterion) else 1 - cummin(criterion)
}

#' @rdname as.hclust.kelvra_hierarchy
#' @export
as.dendrogram.kelvra_hierarchy <- function(object, height = c("criterion", "step"), ...) {
  as.dendrogram(as.hclust(object, height = height), ...)
}
