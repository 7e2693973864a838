#' Plot a hierarchy
#'
#' `type = "tree"` draws the merges as a tree (base graphics, through
#' [as.hclust.kelvra_hierarchy()]): the height of a merge is its step, the
#' right axis gives the number of clusters left after it, and each merge is
#' labelled with its criterion. `type = "criterion"` draws the criterion of
#' each merge against the number of clusters before it, with the
#' [suggest_k()] suggestion as a dashed line.
#'
#' @param x a hierarchy from [merge_hierarchy()] with at least two
#'   components.
#' @param type `"tree"` or `"criterion"`.
#' @param main the title; by default it names the methods.
#' @param ... passed to the underlying `plot()` call.
#' @return `x`, invisibly.
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' plot(h)
#' plot(h, type = "criterion")
#' @importFrom graphics abline axis mtext par plot text
#' @export
plot.kelvra_hierarchy <- function(x, type = c("tree", "criterion"), main = NULL, ...) {
  type <- check_choice(type, c("tree", "criterion"), "type")
  if (x$n_components < 2) {
    fail("`x` must have at least two components to plot; it has %d.", x$n_components)
  }
  if (is.null(main)) {
    main <- sprintf("weight \"%s\", score \"%s\", %s merge", x$weight, x$score, x$merge)
  }
  if (type == "tree") plot_tree(x, main, ...) else plot_criterion(x, main, ...)
  invisible(x)
}

plot_tree <- function(h, main, ...) {
  tree <- as.hclust(h)
  n <- h$n_components
  steps <- seq_len(n - 1L)
  old <- par(mar = c(2, 4, 4, 4) + 0.1)
  on.exit(par(old))
  plot(tree, hang = -1, axes = FALSE, main = main, sub = "", xlab = "",
       ylab = "merge step", ...)
  axis(2, at = steps, las = 1)
  axis(4, at = steps, labels = n - steps, las = 1)
  mtext("clusters left", side = 4, line = 2.5)
  # A merge is drawn above the middle of its two branches.
  x <- numeric(n - 1L)
  leaf_x <- match(seq_len(n), tree$order)
  at <- function(i) if (i < 0) leaf_x[[-i]] else x[[i]]
  for (s in steps) x[[s]] <- (at(tree$merge[s, 1]) + at(tree$merge[s, 2])) / 2
  text(x, steps, formatC(h$merges$criterion, digits = 3, format = "g"), pos = 3, cex = 0.75,
       offset = 0.3)
}

plot_criterion <- function(h, main, ...) {
  m <- h$merges
  shown <- is.finite(m$criterion)
  if (!any(shown)) fail("`x` has no finite merge criterion to plot.")
  plot(m$clusters[shown], m$criterion[shown], type = "b", pch = 19,
       xlim = range(m$clusters), xaxt = "n", main = main,
       xlab = "clusters before the merge", ylab = "criterion of the merge", ...)
  axis(1, at = m$clusters)
  k <- suppressWarnings(suggest_k(h))
  if (!is.na(k)) {
    abline(v = k, lty = 2, col = "grey40")
    mtext(sprintf("suggested k = %d", k), side = 3, line = 0.2, at = k, cex = 0.8)
  }
}
