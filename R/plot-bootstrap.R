# The plots of a bootstrap: the tree with each merge's support, the
# agreement and the replicates' suggested k.

#' Plot the bootstrap support of a hierarchy
#'
#' `type = "tree"` draws the tree of the hierarchy, as
#' [plot.kelvra_hierarchy()] does, with the support of each merge at its
#' node. `type = "agreement"` draws, side by side, the agreement with the
#' hierarchy against the number of clusters k and the distribution of the
#' replicates' suggested k (the hierarchy's own suggestion in a darker
#' bar). `type = "k"` draws that distribution alone: the share of the
#' replicates built that suggest each k, by the rule and axis the bootstrap
#' was run with.
#'
#' @param x the result of [bootstrap_hierarchy()] for a hierarchy of at
#'   least two components, with at least one replicate built.
#' @param type `"tree"`, `"agreement"` or `"k"`.
#' @param main the title; by default it names the methods and the number of
#'   replicates.
#' @param ... passed to the underlying `plot()` call.
#' @return `x`, invisibly.
#' @examples
#' set.seed(3)
#' b <- bootstrap_hierarchy(merge_hierarchy(faithful_posterior), B = 40)
#' plot(b)
#' plot(b, type = "agreement")
#' plot(b, type = "k")
#' @importFrom graphics barplot
#' @export
plot.kelvra_bootstrap <- function(x, type = c("tree", "agreement", "k"), main = NULL, ...) {
  type <- check_choice(type, c("tree", "agreement", "k"), "type")
  h <- x$hierarchy
  check_two_components(h$n_components, "plot")
  if (x$built == 0) fail("`x` has no replicate built, so no support to plot.")
  if (is.null(main)) {
    main <- sprintf("%s: %d replicates", methods_text(h), x$built)
  }
  if (type == "tree") {
    plot_tree(h, main, ..., node_labels = formatC(x$support$support, digits = 2, format = "f"))
  } else if (type == "agreement") {
    plot_agreement(x, main, ...)
  } else {
    plot_k(x, main, ...)
  }
  invisible(x)
}

plot_agreement <- function(b, main, ...) {
  K <- b$hierarchy$n_components
  k <- seq_len(K)
  old <- par(mfrow = c(1, 2), oma = c(0, 0, 2, 0))
  on.exit(par(old))
  plot(k, b$agreement, type = "b", pch = 19, ylim = c(0, 1), xaxt = "n",
       xlab = "clusters k", ylab = "agreement with the hierarchy", ...)
  axis(1, at = k)
  plot_k(b)
  mtext(main, side = 3, outer = TRUE, font = 2)
}

# The share of the replicates built that suggest each k, the hierarchy's
# own k darker.
plot_k <- function(b, main = NULL, ..., col = NULL) {
  k <- seq_len(b$hierarchy$n_components)
  share <- 100 * as.vector(table(factor(b$k, levels = k))) / length(b$k)
  own <- suppressWarnings(suggested_by(b$hierarchy, suggest_of(b)))
  if (is.null(col)) col <- ifelse(k %in% own, "grey30", "grey75")
  barplot(share, names.arg = k, xlab = "suggested k", ylab = "replicates built (%)",
          col = col, border = NA, main = main, ...)
  none <- sum(is.na(b$k))
  note <- c(if (!is.na(own)) sprintf("dark: the hierarchy's k = %d", own),
            if (none) sprintf("%d without a suggestion", none))
  if (length(note)) mtext(paste(note, collapse = "; "), side = 3, line = 0.2, cex = 0.8)
}
