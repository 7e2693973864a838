#' Plot a hierarchy
#'
#' `type = "tree"` draws the merges as a tree (base graphics, through
#' [as.hclust.kelvra_hierarchy()]): with `height = "criterion"` a merge
#' stands at the running total of the criteria up to it, so that a long
#' branch is a large merge; where that total could go down (a negative
#' criterion, or one that is not finite) the tree stands on steps instead,
#' with a note under the title, as with `height = "step"`. For the
#' Gaussian criteria the tree stands at 1 minus each merge's value, with
#' Hennig's cutoff as a dashed line (see [as.hclust.kelvra_hierarchy()]);
#' its leaves end below the merges of value 1 (a ridge ratio of 1 is every
#' unimodal pair), so that those merges' values stand clear of the leaf
#' names, and its height axis reaches the cutoff. A one-normal fit is drawn
#' as its single cluster. The right axis
#' gives the number of clusters after each merge, and each merge is
#' labelled with its criterion, under the bar that joins its two branches.
#'
#' `type = "criterion"` draws, for a hierarchy of a Gaussian criterion,
#' each merge's value against the number of clusters k before it, the
#' criterion's cutoff as a dashed line and the k that [suggest_k()] gives
#' for the hierarchy's rule (the cutoff rule keeps the k of the first merge
#' whose value is below the cutoff, so that point's k is the one marked).
#' For a hierarchy of weight and score it draws the elbow that
#' [suggest_k()] finds: the
#' running total of the merge criteria (from K clusters down to k) against
#' the number of clusters k, with the two-segment line fitted to it and its
#' break at the suggested k. With `xaxis = "merged"` the same total is drawn
#' against the cumulative count of observations merged, the normalised view
#' Baudry et al. (2010) recommend: a merge that joins two clusters of many
#' observations moves far to the right, so that a large saving spread over
#' many observations is told from one concentrated on a few. A merge's
#' count is the number of observations whose most probable cluster (as
#' [classify()] assigns them, at the level before the merge) is one of the
#' two it joins. The line and the k marked are then those fitted on that
#' axis, `suggest_k(x, "elbow", axis = "merged")`. Where a criterion is not
#' finite the total stops at the merge before it.
#'
#' `type = "data"` draws the observations themselves, coloured by their
#' cluster at level `k` (its most probable one, as [classify()] chooses
#' it), with a legend naming each cluster by its components: a scatter plot
#' for two variables, a pairs plot for more, and a histogram stacked by
#' cluster for one. The observations are `data`; by default the data the
#' fitted mixture keeps (an `Mclust` fit's `$data`, a `flexmix` fit's
#' response and regressors, a `mixEM` fit's `$x`). For a hierarchy made from
#' a posterior matrix `data` must be given.
#'
#' @param x a hierarchy from [merge_hierarchy()] with at least two
#'   components (for `type = "data"`, or a Gaussian criterion, one will
#'   do).
#' @param type `"tree"`, `"criterion"` or `"data"`.
#' @param xaxis for `type = "criterion"`: `"clusters"` (the number of
#'   clusters) or `"merged"` (the cumulative count of merged observations;
#'   not for a Gaussian criterion).
#' @param height for `type = "tree"`: `"criterion"` or `"step"`, the heights
#'   of the merges (see [as.hclust.kelvra_hierarchy()]).
#' @param top for `type = "tree"`: draw only the last merges, from `top`
#'   clusters up (its leaves are the clusters of that level, named by their
#'   component or their number of components); `NULL` draws every merge.
#'   Past what fits on the device, leaf labels are thinned, the merges'
#'   criteria are left out and the right axis marks round cluster counts.
#' @param main the title; by default it names the methods.
#' @param k for `type = "data"`: the number of clusters, by default
#'   [suggest_k()]'s suggestion.
#' @param data for `type = "data"`: the observations, a numeric matrix,
#'   data frame or vector with one row (element) per row of the posterior.
#' @param ... passed to the underlying `plot()` (or `pairs()`) call.
#' @return `x`, invisibly.
#' @references Baudry, J.-P., Raftery, A. E., Celeux, G., Lo, K. and
#'   Gottardo, R. (2010). Combining mixture components for clustering.
#'   *Journal of Computational and Graphical Statistics* 19, 332-353.
#' @examples
#' h <- merge_hierarchy(faithful_posterior)
#' plot(h)
#' plot(h, type = "criterion")
#' plot(h, type = "criterion", xaxis = "merged")
#' plot(h, type = "data", data = faithful)
#' plot(h, type = "data", k = 2, data = faithful$waiting)
#' @importFrom graphics abline axis legend mtext pairs par plot rect text
#' @importFrom grDevices hcl.colors
#' @export
plot.kelvra_hierarchy <- function(x, type = c("tree", "criterion", "data"), main = NULL,
                                  k = suggest_k(x), data = NULL,
                                  height = c("criterion", "step"),
                                  xaxis = c("clusters", "merged"), top = NULL, ...) {
  type <- check_choice(type, c("tree", "criterion", "data"), "type")
  height <- check_choice(height, c("criterion", "step"), "height")
  xaxis <- check_choice(xaxis, c("clusters", "merged"), "xaxis")
  if (type == "data") {
    # a vector of data is labelled with its expression, as hist() does
    name <- if (is.null(data)) "x" else deparse1(substitute(data))
    k <- checked_k(k, x$n_components, missing(k))
    plot_data(x, k, observations(x, data, name), main, ...)
    return(invisible(x))
  }
  gaussian <- !is.null(x$criterion)
  # a one-normal fit is a common outcome of model selection, so it is drawn
  if (!gaussian || x$n_components > 1) check_two_components(x$n_components, "plot")
  if (is.null(main)) main <- methods_text(x)
  if (type == "criterion") {
    if (gaussian) plot_gaussian_criterion(x, main, xaxis, ...) else plot_criterion(x, main, xaxis, ...)
  } else if (x$n_components == 1) {
    plot_one_cluster(x, main, ...)
  } else {
    plot_tree(x, main, ..., height = height, top = top)
  }
  invisible(x)
}

# node_labels: one label per merge, drawn under the bar of its node, clear
# of the line that rises from the node to the next merge. Past what fits,
# leaf labels are thinned (every j-th leaf), the criteria left out and the
# right axis marks round cluster counts; `top` draws the last merges
# alone, from `top` clusters up.
plot_tree <- function(h, main, ..., height = "criterion", top = NULL,
                      node_labels = formatC(h$merges$criterion, digits = 3, format = "g")) {
  tree <- as.hclust(h, height = height)
  n <- h$n_components
  on_criterion <- tree$height.scale == "criterion"
  old <- par(mar = c(2, 4, 4, 4) + 0.1)
  on.exit(par(old))
  if (!is.null(top)) {
    tree <- top_tree(h, tree, top)
    node_labels <- utils::tail(node_labels, top - 1L)
  }
  leaves <- length(tree$order)
  steps <- n - leaves + seq_len(leaves - 1L)
  labels <- thinned_labels(tree)
  if (on_criterion && !is.null(h$criterion)) {
    tree <- plot_gaussian_tree(h, tree, labels, main, ...)
  } else {
    plot(tree, hang = -1, axes = FALSE, main = main, sub = "", xlab = "",
         labels = labels, ylab = tree_axis_label(h, on_criterion), ...)
    if (on_criterion || leaves - 1L > fitting(leaves - 1L, "y")) {
      axis(2, las = 1)
    } else {
      axis(2, at = steps, las = 1)
    }
  }
  right <- spaced_ticks(tree$height)
  axis(4, at = tree$height[right], labels = (n - steps)[right], las = 1)
  mtext("clusters after the merge", side = 4, line = 2.5)
  if (height == "criterion" && !on_criterion) {
    mtext("on merge steps: the criteria are not all finite and non-negative", side = 3,
          line = 0.2, cex = 0.8)
  }
  # A merge is drawn above the middle of its two branches.
  x <- numeric(leaves - 1L)
  leaf_x <- match(seq_len(leaves), tree$order)
  at <- function(i) if (i < 0) leaf_x[[-i]] else x[[i]]
  for (s in seq_len(leaves - 1L)) x[[s]] <- (at(tree$merge[s, 1]) + at(tree$merge[s, 2])) / 2
  # criteria only where every one fits side by side (`top` makes room)
  width <- max(graphics::strwidth(node_labels, units = "inches", cex = 0.75))
  if (length(x) * width * 1.2 > par("pin")[[1]]) return()
  # a Gaussian merge raised to an earlier one's height shares that one's
  # bar: its value goes above its own bar, right of the line rising from it
  raised <- raised_merges(h, on_criterion, leaves)
  text(x[!raised], tree$height[!raised], node_labels[!raised], pos = 1, cex = 0.75, offset = 0.3)
  if (any(raised)) {
    text(x[raised], tree$height[raised], node_labels[raised], adj = c(-0.15, -0.4), cex = 0.75)
  }
}

# The merges drawn (the last `leaves` - 1) that a Gaussian tree stands
# higher than their value, at an earlier merge's height.
raised_merges <- function(h, on_criterion, leaves) {
  criterion <- h$merges$criterion
  if (!on_criterion || is.null(h$criterion)) return(logical(leaves - 1L))
  raised <- criterion > cummin(criterion)
  utils::tail(!is.na(raised) & raised, leaves - 1L)
}

# How many of `count` labels of `chars` characters (cex `cex`) fit side by
# side along the plot's x (their width) or y (their height) extent.
fitting <- function(count, along, chars = 1, cex = par("cex")) {
  extent <- if (along == "x") par("pin")[[1]] else par("pin")[[2]]
  each <- par("cin")[[2]] * cex * if (along == "x") max(chars, 1) * 0.7 else 1
  min(count, max(1L, floor(extent / each)))
}

# The leaf labels, every j-th leaf's in the tree's order where not all fit
# side by side (drawn upright, one line each).
thinned_labels <- function(tree) {
  n <- length(tree$order)
  j <- ceiling(n / fitting(n, "x", 1))
  if (j == 1) return(tree$labels)
  labels <- rep("", n)
  keep <- tree$order[seq(1, n, by = j)]
  labels[keep] <- tree$labels[keep]
  labels
}

# The merges to mark on the right axis: from the last one down, each at
# least a line above the one marked before, so that no two labels meet.
spaced_ticks <- function(heights) {
  line <- graphics::strheight("0", units = "user") * 1.5
  keep <- integer(0)
  for (s in rev(seq_along(heights))) {
    if (!length(keep) || heights[[keep[[length(keep)]]]] - heights[[s]] >= line) keep <- c(keep, s)
  }
  rev(keep)
}

# The tree of the last top - 1 merges: its leaves the `top` clusters of
# that level, named by their single component or their size.
top_tree <- function(h, tree, top) {
  n <- h$n_components
  if (!is.numeric(top) || length(top) != 1 || !isTRUE(top >= 2 && top <= n && top == round(top))) {
    fail("`top` must be a whole number between 2 and %d, not %s.", n, deparse1(top))
  }
  top <- as.integer(top)
  steps <- (n - top + 1L):(n - 1L)
  m <- h$merges
  merge <- matrix(0L, top - 1L, 2L)
  members <- vector("list", top - 1L)
  leaves <- function(i) if (i < 0) -i else members[[i]]
  join <- function(i, j, s) {
    pair <- if (m$first[[steps[[s]]]] < m$second[[steps[[s]]]]) c(i, j) else c(j, i)
    merge[s, ] <<- pair
    members[[s]] <<- c(leaves(pair[[1]]), leaves(pair[[2]]))
    s
  }
  replay_merges(as.list(-seq_len(top)), m$first[steps], m$second[steps], join)
  clusters <- h$levels[[top]]
  labels <- vapply(clusters, function(cl) {
    if (length(cl) == 1L) h$components[[cl]] else sprintf("%d comp.", length(cl))
  }, "")
  structure(list(merge = merge, height = tree$height[steps], order = members[[top - 1L]],
                 labels = labels, method = tree$method, call = tree$call, dist.method = NULL,
                 height.scale = tree$height.scale), class = "hclust")
}

tree_axis_label <- function(h, on_criterion) {
  if (!on_criterion) return("merge step")
  if (is.null(h$criterion)) "running total of the criteria" else sprintf("1 - %s", h$criterion)
}

plot_criterion <- function(h, main, xaxis = "clusters", ...) {
  elbow <- criterion_elbow(h, xaxis)
  if (is.null(elbow)) fail("`x` has no finite merge criterion to plot.")
  merged <- xaxis == "merged"
  at <- if (merged) elbow$merged else elbow$k
  plot(at, elbow$total, type = "b", pch = 19, main = main,
       xaxt = if (merged) "s" else "n",
       xlab = if (merged) "observations merged (cumulative)" else "clusters k",
       ylab = "running total of the criteria", ...)
  if (merged) {
    text(at, elbow$total, elbow$k, pos = 3, cex = 0.75, offset = 0.4)
  } else {
    axis(1, at = if (length(elbow$k) > fitting(length(elbow$k), "x", 3)) pretty(elbow$k) else elbow$k)
  }
  if (is.null(elbow$fitted)) return(invisible())
  graphics::lines(at, elbow$fitted, lty = 2, col = "grey40")
  x0 <- at[elbow$k == elbow$suggested]
  abline(v = x0, lty = 3, col = "grey40")
  mtext(sprintf("suggested k = %d", elbow$suggested), side = 3, line = 0.2, at = x0, cex = 0.8)
}

# The running total of the finite criteria at each level it reaches (k),
# the cumulative count of observations merged down to k, and, with three
# levels or more, the suggestion on `xaxis` and its fitted two-segment line.
criterion_elbow <- function(h, xaxis = "clusters") {
  n <- h$n_components
  criterion <- h$merges$criterion
  bad <- which(!is.finite(criterion))
  used <- if (length(bad)) bad[[1]] - 1L else length(criterion)
  if (used == 0) return(NULL)
  criterion <- criterion[seq_len(used)]
  k <- (n - used):n
  total <- c(rev(cumsum(criterion)), 0)
  # Gaussian parameters without a posterior have no observations to count
  joined <- if (!is.null(h$posterior) || xaxis == "merged") joined_counts(h)[seq_len(used)]
  out <- list(k = k, total = total, merged = if (!is.null(joined)) c(rev(cumsum(joined)), 0))
  if (used >= 2) {
    out$suggested <- suppressWarnings(suggest_k(h, rule = "elbow", axis = xaxis))
    k0 <- out$suggested - (n - used - 1L)
    out$fitted <- if (xaxis == "merged") {
      .Call("kelvra_merged_elbow_line", criterion, k0, joined, PACKAGE = "kelvra")
    } else {
      .Call("kelvra_elbow_line", criterion, k0, PACKAGE = "kelvra")
    }
  }
  out
}

plot_data <- function(h, k, data, main, ...) {
  if (is.null(main)) main <- sprintf("%d cluster%s: %s", k, plural(k), methods_text(h))
  cluster <- classify(h, k)
  key <- list(
    labels = vapply(h$levels[[k]], cluster_name, "", h = h),
    colours = if (k == 1) "grey30" else hcl.colors(k, "Dark 3"),
    symbols = rep_len(c(16, 17, 15, 18, 1, 2, 0, 5, 6), k)
  )
  drawn <- noise_apart(cluster, key)
  cluster <- drawn$cluster
  key <- drawn$key
  if (ncol(data) == 1) {
    plot_stacked(data, cluster, key, main, ...)
  } else if (ncol(data) == 2) {
    plot_scatter(data, cluster, key, main, ...)
  } else {
    plot_pairs(data, cluster, key, main, ...)
  }
}

# A noise component's observations (class 0, which would index no colour)
# as a key entry of their own after the clusters', drawn apart in grey.
noise_apart <- function(cluster, key) {
  if (any(cluster == 0L)) {
    cluster[cluster == 0L] <- length(key$labels) + 1L
    key <- list(labels = c(key$labels, "noise"), colours = c(key$colours, "grey60"),
                symbols = c(key$symbols, 4))
  }
  list(cluster = cluster, key = key)
}

# The observations to draw, as a numeric matrix with named columns and one
# row per row of h's posterior; `name` labels a single unnamed variable.
observations <- function(h, data, name = "x") {
  if (is.null(data)) data <- fit_data(h$fit)
  if (is.null(data)) {
    fail("`data` must be given for type \"data\": %s.", if (is.null(h$fit)) {
      "`x` was made from a matrix of posterior probabilities and keeps no observations"
    } else {
      sprintf("the fitted mixture in `x` (class \"%s\") keeps no observations", class(h$fit)[[1]])
    })
  }
  if (is.data.frame(data)) {
    require_numeric_columns(data, "data")
    data <- as.matrix(data)
  } else if (is.numeric(data) && is.null(dim(data))) {
    data <- matrix(data, ncol = 1)
  }
  if (!is.matrix(data) || !is.numeric(data) || ncol(data) == 0) {
    fail("`data` must be a numeric matrix, data frame or vector of the observations, not %s.",
         if (is.matrix(data)) sprintf("a %s matrix with %d columns", typeof(data), ncol(data))
         else sprintf("an object of class \"%s\"", class(data)[[1]]))
  }
  if (nrow(data) != h$n_observations) {
    fail("`data` must have one row per row of the posterior (%d), not %d.",
         h$n_observations, nrow(data))
  }
  if (is.null(colnames(data))) {
    colnames(data) <- if (ncol(data) == 1) name else paste0("x", seq_len(ncol(data)))
  }
  data
}

# Room for the key in the right margin, in lines of text.
key_lines <- function(key) {
  width <- max(graphics::strwidth(key$labels, units = "inches", cex = 0.8))
  ceiling((width + 0.45) / par("csi")) + 1
}

# The key with its top-left corner (top-right for `just = 1`) at (x, y),
# in user coordinates.
draw_key <- function(key, x, y, fill = FALSE, just = 0) {
  if (fill) {
    legend(x, y, key$labels, fill = key$colours, border = NA, bty = "n", cex = 0.8,
           xpd = NA, title = "cluster", xjust = just)
  } else {
    legend(x, y, key$labels, col = key$colours, pch = key$symbols, bty = "n", cex = 0.8,
           xpd = NA, title = "cluster", xjust = just)
  }
}

plot_scatter <- function(data, cluster, key, main, ...) {
  old <- par(mar = c(5, 4, 4, 1 + key_lines(key)) + 0.1)
  on.exit(par(old))
  plot(data[, 1], data[, 2], col = key$colours[cluster], pch = key$symbols[cluster],
       xlab = colnames(data)[[1]], ylab = colnames(data)[[2]], main = main, ...)
  draw_key(key, par("usr")[[2]], par("usr")[[4]])
}

plot_pairs <- function(data, cluster, key, main, ...) {
  pairs(data, col = key$colours[cluster], pch = key$symbols[cluster], main = main,
        upper.panel = NULL, ...)
  # The key goes in the empty upper triangle; pairs() leaves the last
  # panel's coordinates, so it is placed in device terms.
  draw_key(key, graphics::grconvertX(0.97, "ndc", "user"),
           graphics::grconvertY(0.9, "ndc", "user"), just = 1)
}

# A histogram of one variable with each bar stacked by cluster.
plot_stacked <- function(data, cluster, key, main, ...) {
  v <- data[, 1]
  breaks <- graphics::hist(v, plot = FALSE)$breaks
  bin <- cut(v, breaks, include.lowest = TRUE, labels = FALSE)
  counts <- table(factor(bin, seq_len(length(breaks) - 1)), factor(cluster, seq_along(key$labels)))
  top <- matrix(apply(counts, 1, cumsum), ncol(counts))
  old <- par(mar = c(5, 4, 4, 1 + key_lines(key)) + 0.1)
  on.exit(par(old))
  plot(range(breaks), c(0, max(top)), type = "n", xlab = colnames(data)[[1]],
       ylab = "observations", main = main, ...)
  bottom <- rep(0, ncol(top))
  for (j in seq_len(nrow(top))) {
    rect(breaks[-length(breaks)], bottom, breaks[-1], top[j, ], col = key$colours[[j]],
         border = "white")
    bottom <- top[j, ]
  }
  draw_key(key, par("usr")[[2]], par("usr")[[4]], fill = TRUE)
}
