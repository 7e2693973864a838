# The plots of a hierarchy of a Gaussian criterion, where they differ from
# those of weight and score: its values are similarities in [0, 1] with a
# cutoff, not savings whose running total bends at an elbow.

# Each merge's value against k, the clusters before it: the cutoff rule
# stops before the first merge below the cutoff and keeps that merge's k,
# so the suggestion is read off the same axis as the points.
plot_gaussian_criterion <- function(h, main, xaxis = "clusters", ...) {
  if (xaxis == "merged") {
    fail("`xaxis = \"merged\"` is for a hierarchy of weight and score; the values of a Gaussian criterion are drawn against the number of clusters.")
  }
  n <- h$n_components
  m <- h$merges
  cutoff <- default_cutoff(h)
  shown <- m$criterion[is.finite(m$criterion)]
  plot(m$clusters, m$criterion, type = "b", pch = 19, main = main, xlim = c(1, n),
       ylim = range(0, 1, shown, cutoff), xaxt = "n", xlab = "clusters k before the merge",
       ylab = sprintf("%s of the merge", h$criterion), ...)
  axis(1, at = if (n > fitting(n, "x", 3)) pretty(seq_len(n)) else seq_len(n))
  if (!is.null(cutoff)) {
    abline(h = cutoff, lty = 2, col = "grey40")
    mtext(sprintf("dashed: the cutoff %g", cutoff), side = 1, line = 4, cex = 0.8)
  }
  k <- suggest_by(h)
  abline(v = k, lty = 3, col = "grey40")
  mtext(sprintf("suggested k = %d", k), side = 3, line = 0.2, at = k, cex = 0.8)
}

# The criterion's own cutoff, NULL for one without a default.
default_cutoff <- function(h) {
  if (h$criterion %in% names(gaussian_cutoffs)) gaussian_cutoffs[[h$criterion]]
}

# A single component: one cluster, a leaf with its name and no merges, on
# no axis (there is no height to measure).
plot_one_cluster <- function(h, main, ...) {
  plot(1, 0, type = "n", axes = FALSE, xlim = c(0, 2), ylim = c(0, 1), main = main,
       xlab = "", ylab = "", ...)
  graphics::segments(1, 0, 1, 0.6)
  text(1, 0, h$components, pos = 1, xpd = NA)
  mtext("one component: one cluster, no merges", side = 3, line = 0.2, cex = 0.8)
}

# A Gaussian tree stands at 1 - value, so merges of value 1 (a ridge ratio
# of 1 is every unimodal pair) stand at 0 on their leaves. It is drawn as a
# dendrogram, its leaves at 0 and its merges raised off them by room for a
# line of small text, so that their criteria stay clear of the leaf names,
# on a range that reaches the cutoff. The bottom margin is widened for the
# leaf names (the caller restores the margins). Returns the tree as drawn.
plot_gaussian_tree <- function(h, tree, labels, main, ...) {
  lines <- max(graphics::strwidth(labels, units = "inches")) / par("csi") + 1
  par(mar = c(lines + 1.5, par("mar")[-1]))
  cutoff <- default_cutoff(h)
  values <- tree$height
  span <- max(values, if (!is.null(cutoff)) 1 - cutoff)
  if (span <= 0) span <- 1
  need <- par("csi") * 1.5
  lift <- span * need / max(par("pin")[[2]] - need, need)
  tree$height <- values + lift
  tree$labels <- labels
  plot(as.dendrogram(tree, hang = -1), ylim = c(0, span + lift), yaxt = "n", main = main,
       ylab = tree_axis_label(h, TRUE), leaflab = "perpendicular", ...)
  at <- pretty(c(0, span))
  at <- at[at <= span]
  axis(2, at = at + lift, labels = at, las = 1)
  if (!is.null(cutoff)) {
    abline(h = 1 - cutoff + lift, lty = 2, col = "grey40")
    mtext(sprintf("dashed: the cutoff %g", cutoff), side = 1, line = lines + 0.3, cex = 0.8)
  }
  criterion <- h$merges$criterion
  if (isTRUE(any(criterion != cummin(criterion)))) {
    mtext("a merge of larger value than an earlier one stands at that one's height", side = 3,
          line = 0.2, cex = 0.8)
  }
  tree
}
