# One-dimensional mixtures, each exposing a case of the Gaussian plots.
gaussian_fixtures <- list(
  # five pairs are unimodal: ridge ratios of 1, their merges at height 0
  unimodal_runs = list(pro = rep(1 / 8, 8), mean = c(0, 0.2, 0.4, 0.6, 5, 5.2, 5.4, 12),
                       sigma = rep(1, 8)),
  # every merge is above both cutoffs: the tree stays low, the rule keeps 1
  all_above = list(pro = rep(1 / 3, 3), mean = c(0, 0.5, 1), sigma = rep(1, 3)),
  # every merge is below both cutoffs: the rule keeps all three
  all_below = list(pro = rep(1 / 3, 3), mean = c(0, 10, 20), sigma = rep(1, 3)),
  # merges 3 and 4 of its "bhat" hierarchy: the later one has the larger value
  inverted = list(pro = rep(0.2, 5), mean = c(3.18, 4.11, 2.3, 5.73, 0.71),
                  sigma = c(0.31, 1.61, 1.82, 2.55, 2.03))
)

gaussian_cases <- function() {
  cases <- list()
  for (name in names(gaussian_fixtures)) for (criterion in c("bhat", "ridge.ratio")) {
    h <- merge_hierarchy(gaussian_fixtures[[name]], criterion = criterion)
    cases[[paste(name, criterion)]] <- h
  }
  cases
}

# The plot's vertical and horizontal lines: abline(h = ) and abline(v = ).
lines_at <- function(ops, which) {
  unlist(lapply(calls_to(ops, "C_abline"), `[[`, if (which == "h") 3 else 4))
}

# Checks of the criterion plot of `h`, whatever the fit: each merge's value
# against the k before it, the cutoff across, suggest_k()'s k marked and
# no running total.
expect_gaussian_criterion_plot <- function(h, info) {
  ops <- drawn(expect_invisible(plot(h, type = "criterion")))
  m <- h$merges
  xy <- calls_to(ops, "C_plotXY")
  expect_length(xy, 1)
  expect_identical(xy[[1]][[1]]$x, as.double(m$clusters), info = info)
  expect_identical(xy[[1]][[1]]$y, m$criterion, info = info)
  cutoff <- kelvra:::gaussian_cutoffs[[h$criterion]]
  expect_identical(lines_at(ops, "h"), cutoff, info = info)
  k <- suggest_k(h)
  expect_identical(lines_at(ops, "v"), as.double(k), info = info)
  texts <- unlist(lapply(calls_to(ops, "C_mtext"), `[[`, 1))
  expect_identical(sort(texts), sort(c(sprintf("suggested k = %d", k),
                                       sprintf("dashed: the cutoff %g", cutoff))), info = info)
  # the mark is the k of the first merge below the cutoff, on the same axis
  below <- which(m$criterion < cutoff)
  expect_identical(k, if (length(below)) m$clusters[[below[[1]]]] else 1L, info = info)
  # the axis reaches k = 1 and the drawn range holds the cutoff
  window <- calls_to(ops, "C_plot_window")[[1]]
  expect_identical(window[[1]], c(1, h$n_components), info = info)
  expect_true(window[[2]][[1]] <= cutoff && cutoff <= window[[2]][[2]], info = info)
}

test_that("the criterion plot of a Gaussian hierarchy draws each value against k, the cutoff and suggest_k()'s k", {
  cases <- gaussian_cases()
  for (name in names(cases)) expect_gaussian_criterion_plot(cases[[name]], name)
  # the fixtures reach each reading of the rule: k = 1, k = K and between
  ks <- vapply(cases, suggest_k, 1L)
  expect_true(all(c(1L, 3L) %in% ks[grep("all_", names(ks))]))
  expect_true(any(ks > 1 & ks < vapply(cases, `[[`, 1L, "n_components")))
  h <- cases[["inverted bhat"]]
  expect_error(plot(h, type = "criterion", xaxis = "merged"),
               "`xaxis = \"merged\"` is for a hierarchy of weight and score; the values of a Gaussian criterion are drawn against the number of clusters.",
               fixed = TRUE)
})

test_that("the criterion plot of a 12-component GvHD.pos fit marks suggest_k()'s k", {
  skip_if(under_valgrind(), "mclust fits in R, slowly under valgrind")
  skip_if_not_installed("mclust")
  # Mclust() looks up its helpers on the search path
  suppressPackageStartupMessages(library(mclust))
  data("GvHD", package = "mclust", envir = environment())
  # mclust initialises a large data set from a random subset
  set.seed(1)
  fit <- mclust::Mclust(GvHD.pos, G = 12, modelNames = "VVV", verbose = FALSE)
  for (criterion in c("bhat", "ridge.ratio")) {
    expect_gaussian_criterion_plot(merge_hierarchy(fit, criterion = criterion), criterion)
  }
})

# The geometry of a drawn Gaussian tree: its node labels (the small text:
# under their bars, and above them for `raised`), the leaf labels, the
# drawn range and inches per unit of height, from the margins in force on
# the 7-inch null device (0.2 inch a line).
tree_geometry <- function(ops) {
  texts <- calls_to(ops, "C_text")
  small <- vapply(texts, function(a) identical(a[[7]], 0.75), TRUE)
  above <- vapply(texts, function(a) !is.null(a[[3]]), TRUE)
  under <- texts[small & !above]
  raised <- texts[small & above]
  join <- function(calls, i) {
    joined <- unlist(lapply(calls, function(a) if (i == 1) a[[1]]$y else a[[2]]))
    as.vector(joined, c("double", "character")[[i]])
  }
  nodes <- list(list(y = c(join(under, 1), join(raised, 1))), c(join(under, 2), join(raised, 2)))
  texts <- texts[!small]
  mar <- calls_to(ops, "C_par")
  mar <- mar[[length(mar)]][[1]]$mar
  ylim <- calls_to(ops, "C_plot_window")[[1]][[2]]
  # plot.window widens the range by 4% at each end
  per_inch <- diff(ylim) * 1.08 / (7 - 0.2 * (mar[[1]] + mar[[3]]))
  list(nodes = nodes, leaves = texts, raised = join(raised, 2), ylim = ylim,
       per_inch = per_inch)
}

test_that("a Gaussian tree keeps its merges' values clear of the leaf names and its cutoff in range", {
  cases <- gaussian_cases()
  for (name in names(cases)) {
    h <- cases[[name]]
    ops <- drawn(expect_invisible(plot(h)))
    g <- tree_geometry(ops)
    value <- h$merges$criterion
    labels <- formatC(value, digits = 3, format = "g")
    # a merge raised to an earlier one's height has its value above its bar,
    # apart from the earlier one's under the same bar
    raised <- value > cummin(value)
    expect_identical(g$raised, labels[raised], info = name)
    expect_identical(g$nodes[[2]], c(labels[!raised], labels[raised]), info = name)
    # leaf names below the leaves' ends (at 0), each leaf once
    leaf_y <- vapply(g$leaves, function(a) a[[1]]$y, 0)
    expect_true(all(leaf_y <= 0), info = name)
    expect_setequal(vapply(g$leaves, `[[`, "", 2), h$components)
    # every merge's value a line of small text (with its offset) above them
    room <- min(g$nodes[[1]]$y) / g$per_inch
    expect_true(room >= 0.2 * (0.75 + 0.3), info = name)
    # the heights are 1 - value raised alike: the axis says so
    lift <- min(g$nodes[[1]]$y) - (1 - h$merges$criterion[[1]])
    heights <- 1 - cummin(value) + lift
    expect_equal(g$nodes[[1]]$y, c(heights[!raised], heights[raised]), info = name)
    left <- Filter(function(a) a[[1]] == 2, calls_to(ops, "C_axis"))[[1]]
    expect_equal(left[[2]] - lift, as.double(left[[3]]), info = name)
    # the cutoff within the drawn range, with its caption
    cutoff <- kelvra:::gaussian_cutoffs[[h$criterion]]
    at <- lines_at(ops, "h")
    expect_equal(at, 1 - cutoff + lift, info = name)
    expect_true(at >= g$ylim[[1]] && at <= g$ylim[[2]], info = name)
    texts <- unlist(lapply(calls_to(ops, "C_mtext"), `[[`, 1))
    expect_true(sprintf("dashed: the cutoff %g", cutoff) %in% texts, info = name)
    expect_identical("a merge of larger value than an earlier one stands at that one's height" %in% texts,
                     is.unsorted(rev(h$merges$criterion)), info = name)
  }
  expect_true(sum(cases[["unimodal_runs ridge.ratio"]]$merges$criterion == 1) >= 5)
  expect_true(any(diff(cases[["inverted bhat"]]$merges$criterion) > 0))
  # a bootstrap's tree writes the support at the same heights
  skip_if_not_installed("mclust")
  h <- merge_hierarchy(fitters$mclust()$fit, criterion = "ridge.ratio")
  b <- seeded(3, bootstrap_hierarchy(h, B = 3))
  g <- tree_geometry(drawn(expect_invisible(plot(b))))
  expect_identical(g$nodes[[2]], formatC(b$support$support, digits = 2, format = "f"))
  expect_true(min(g$nodes[[1]]$y) / g$per_inch >= 0.2 * (0.75 + 0.3))
})

test_that("a one-normal fit is drawn as one cluster, with no axis to measure", {
  one <- merge_hierarchy(list(pro = 1, mean = 0, sigma = 1), criterion = "ridge.ratio")
  ops <- drawn(expect_invisible(plot(one, main = "one")))
  expect_length(calls_to(ops, "C_axis"), 0)
  expect_length(calls_to(ops, "C_abline"), 0)
  expect_length(calls_to(ops, "C_segments"), 1)
  expect_identical(calls_to(ops, "C_text")[[1]][[2]], one$components)
  expect_identical(calls_to(ops, "C_title")[[1]][[1]], "one")
  # its criterion plot: no merge, the cutoff and k = 1
  ops <- drawn(expect_invisible(plot(one, type = "criterion")))
  expect_length(calls_to(ops, "C_plotXY")[[1]][[1]]$x, 0)
  expect_identical(lines_at(ops, "v"), 1)
  expect_identical(lines_at(ops, "h"), 0.2)
  # a single column of posterior has no Gaussian to draw and is still refused
  expect_error(plot(merge_hierarchy(matrix(1, 2, 1))),
               "`x` must have at least two components to plot; it has 1.", fixed = TRUE)
})
