test_that("the tree draws the merges, their criteria over them and both step axes", {
  for (fx in list(faithful_posterior, no_last_pair)) {
    h <- merge_hierarchy(fx, "dich", "coda")
    n <- h$n_components
    m <- h$merges
    ops <- drawn(expect_invisible(plot(h, type = "tree")))
    dend <- calls_to(ops, "C_dend")
    expect_length(dend, 1)
    tree <- as.hclust(h)
    expect_identical(dend[[1]][[2]], tree$merge)
    expect_identical(dend[[1]][[6]], h$components)
    labels <- calls_to(ops, "C_text")
    expect_length(labels, 1)
    expect_identical(labels[[1]][[2]], formatC(m$criterion, digits = 3, format = "g"))
    at <- labels[[1]][[1]]
    expect_equal(at$y, as.double(seq_len(n - 1)))
    # each criterion stands over the cluster its merge formed
    for (s in seq_len(n - 1)) {
      members <- h$levels[[m$clusters[[s]] - 1]][[min(m$first[[s]], m$second[[s]])]]
      leaves <- match(members, tree$order)
      expect_true(at$x[[s]] > min(leaves) && at$x[[s]] < max(leaves), info = s)
    }
    axes <- calls_to(ops, "C_axis")
    right <- Filter(function(a) a[[1]] == 4, axes)
    expect_identical(right[[1]][[3]], n - seq_len(n - 1))
  }
  ops <- drawn(expect_identical(plot(merge_hierarchy(faithful_posterior), main = "x", col = "red"),
                                merge_hierarchy(faithful_posterior)))
  expect_identical(calls_to(ops, "C_title")[[1]][[1]], "x")
})

test_that("the criterion plot draws the running total of the criteria and the suggested k", {
  h <- merge_hierarchy(faithful_posterior)
  ops <- drawn(expect_invisible(plot(h, type = "criterion")))
  xy <- calls_to(ops, "C_plotXY")[[1]][[1]]
  expect_identical(xy$x, as.double(seq_len(7)))
  expect_equal(xy$y, c(rev(cumsum(h$merges$criterion)), 0))
  expect_identical(calls_to(ops, "C_abline")[[1]][[4]], as.double(suggest_k(h)))
  expect_identical(calls_to(ops, "C_mtext")[[1]][[1]], sprintf("suggested k = %d", suggest_k(h)))
  # the total stops at the first criterion that is not finite; two levels fit no line
  na_last <- merge_hierarchy(no_last_pair, "dich", "coda")
  ops <- drawn(expect_invisible(plot(na_last, type = "criterion")))
  xy <- calls_to(ops, "C_plotXY")[[1]][[1]]
  expect_identical(xy$x, c(2, 3))
  expect_identical(xy$y, c(na_last$merges$criterion[[1]], 0))
  expect_length(calls_to(ops, "C_abline"), 0)
  # the tree is the default
  expect_length(calls_to(drawn(expect_invisible(plot(h))), "C_dend"), 1)
})

test_that("plot() refuses what it cannot draw", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  h <- merge_hierarchy(faithful_posterior)
  cases <- list(
    list(h = h, type = "bars", msg = "`type` must be one of \"tree\", \"criterion\", \"data\", not \"bars\"."),
    list(h = merge_hierarchy(matrix(1, 2, 1)), type = "tree",
         msg = "`x` must have at least two components to plot; it has 1."),
    list(h = merge_hierarchy(rbind(c(1, 0), c(0, 1)), "cnst", "coda"), type = "criterion",
         msg = "`x` has no finite merge criterion to plot.")
  )
  for (cs in cases) expect_error(plot(cs$h, type = cs$type), cs$msg, fixed = TRUE)
})

test_that("the data plot draws every observation in the colour of its cluster", {
  h <- merge_hierarchy(faithful_posterior)
  n <- nrow(faithful)
  # one colour per cluster: the colours part the points as the classes do
  same_parts <- function(colours, classes) {
    identical(match(colours, unique(colours)), match(classes, unique(classes)))
  }
  points <- function(ops) {
    Filter(function(a) a[[2]] == "p" && length(a[[1]]$x) == n, calls_to(ops, "C_plotXY"))
  }
  four <- cbind(faithful, faithful * 2)
  for (k in c(1, 3, 7)) {
    for (data in list(faithful, as.matrix(faithful))) {
      ops <- drawn(expect_identical(plot(h, type = "data", k = k, data = data), h))
      p <- points(ops)
      expect_length(p, 1)
      expect_identical(p[[1]][[1]]$x, faithful$eruptions)
      expect_identical(p[[1]][[1]]$y, faithful$waiting)
      expect_true(same_parts(p[[1]][[5]], classify(h, k)), info = k)
      key <- unlist(lapply(calls_to(ops, "C_text"), `[[`, 2))
      expect_true(all(vapply(h$levels[[k]], function(m) kelvra:::cluster_name(h, m), "") %in% key))
    }
    # four variables: one panel per pair, below the diagonal
    for (data in list(four, unname(as.matrix(four)))) {
      p <- points(drawn(expect_invisible(plot(h, type = "data", k = k, data = data))))
      expect_length(p, choose(4, 2))
      for (panel in p) expect_true(same_parts(panel[[5]], classify(h, k)), info = k)
    }
    # one variable: the stacked bars add up to its histogram
    ops <- drawn(expect_invisible(plot(h, type = "data", k = k, data = faithful$waiting)))
    bars <- calls_to(ops, "C_rect")
    bars <- bars[seq_len(k)]
    expect_identical(bars[[k]][[4]], as.double(graphics::hist(faithful$waiting, plot = FALSE)$counts))
  }
  ops <- drawn(plot(h, type = "data", k = 7, data = faithful, main = "seven", cex = 0.5))
  expect_identical(calls_to(ops, "C_title")[[1]][[1]], "seven")
  ops <- drawn(expect_invisible(plot(merge_hierarchy(matrix(1, 272, 1)), type = "data", data = faithful)))
  expect_length(unique(points(ops)[[1]][[5]]), 1)
  # a fit keeps its observations: they are drawn, at the suggested k or the k asked for
  for (name in names(fitters)) {
    fit <- fitters[[name]]()$fit
    fitted <- merge_hierarchy(fit)
    data <- kelvra:::observations(fitted, NULL)
    expect_identical(nrow(data), nrow(posterior_matrix(fit)), info = name)
    for (k in list(NULL, 2L)) {
      ops <- drawn(expect_invisible(if (is.null(k)) {
        plot(fitted, type = "data")
      } else {
        plot(fitted, type = "data", k = k)
      }))
      if (is.null(k)) k <- suggest_k(fitted)
      info <- paste(name, k)
      if (ncol(data) == 1) {
        bars <- calls_to(ops, "C_rect")
        expect_identical(bars[[k]][[4]], as.double(graphics::hist(data[, 1], plot = FALSE)$counts),
                         info = info)
      } else {
        p <- Filter(function(a) a[[2]] == "p" && length(a[[1]]$x) == nrow(data),
                    calls_to(ops, "C_plotXY"))
        expect_length(p, choose(ncol(data), 2))
        expect_identical(p[[1]][[1]]$x, unname(data[, 1]), info = info)
        expect_identical(p[[1]][[1]]$y, unname(data[, 2]), info = info)
        expect_true(same_parts(p[[1]][[5]], classify(fitted, k)), info = info)
      }
    }
  }
})

test_that("the data plot refuses data it cannot draw", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  h <- merge_hierarchy(faithful_posterior)
  cases <- list(
    list(data = NULL, msg = "`data` must be given for type \"data\": `x` was made from a matrix of posterior probabilities and keeps no observations."),
    list(data = faithful[1:100, ], msg = "`data` must have one row per row of the posterior (272), not 100."),
    list(data = faithful$waiting[-1], msg = "`data` must have one row per row of the posterior (272), not 271."),
    list(data = data.frame(faithful, g = "a"), msg = "`data` must have numeric columns only; column \"g\" is of class \"character\"."),
    list(data = matrix("a", 272, 2), msg = "`data` must be a numeric matrix, data frame or vector of the observations, not a character matrix with 2 columns."),
    list(data = list(1, 2), msg = "`data` must be a numeric matrix, data frame or vector of the observations, not an object of class \"list\".")
  )
  for (cs in cases) expect_error(plot(h, type = "data", data = cs$data), cs$msg, fixed = TRUE)
  expect_error(plot(h, type = "data", k = 0, data = faithful),
               "`k` must be a whole number between 1 and 7, not 0.", fixed = TRUE)
  with_posterior_method("bare_fit", {
    bare <- merge_hierarchy(structure(list(probs = overlap_posterior), class = "bare_fit"))
    expect_error(plot(bare, type = "data"),
                 "`data` must be given for type \"data\": the fitted mixture in `x` (class \"bare_fit\") keeps no observations.",
                 fixed = TRUE)
  })
})

test_that("the criterion plot draws the elbow suggest_k() finds, on either axis", {
  h <- merge_hierarchy(faithful_posterior)
  e <- criterion_elbow(h)
  expect_identical(e$k, 1:7)
  expect_identical(e$total, c(rev(cumsum(h$merges$criterion)), 0))
  expect_identical(e$suggested, suggest_k(h))
  # the fitted line bends at the suggestion alone
  bends <- which(abs(diff(diff(e$fitted))) > 1e-12) + 1L
  expect_identical(e$k[bends], e$suggested)
  # each merge adds the observations of its two clusters at the level before it
  sizes <- tabulate(classify(h, 7), 7)
  expect_identical(e$merged[[6]], as.double(sum(sizes[c(h$merges$first[[1]], h$merges$second[[1]])])))
  expect_false(is.unsorted(rev(e$merged)))
  # a criterion that is not finite ends the total at the merge before it
  last_na <- suppressWarnings(merge_hierarchy(no_last_pair, "dich", "coda"))
  cut <- criterion_elbow(last_na)
  expect_identical(cut$k, 2:3)
  expect_null(cut$fitted)
  for (xaxis in c("clusters", "merged")) {
    ops <- drawn(expect_invisible(plot(h, type = "criterion", xaxis = xaxis)))
    xy <- calls_to(ops, "C_plotXY")[[1]][[1]]
    expect_identical(xy$x, if (xaxis == "merged") e$merged else as.double(e$k), info = xaxis)
    expect_identical(xy$y, e$total, info = xaxis)
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_error(plot(h, type = "criterion", xaxis = "steps"),
               "`xaxis` must be one of \"clusters\", \"merged\", not \"steps\".", fixed = TRUE)
})

test_that("the criterion plot on the merged axis marks that axis's k and draws its fit", {
  # on this hierarchy the two axes suggest different k
  h <- merge_hierarchy(faithful_posterior, "cnst", "demp")
  k <- suggest_k(h, axis = "merged")
  expect_false(k == suggest_k(h))
  e <- criterion_elbow(h, "merged")
  expect_identical(e$suggested, k)
  expect_identical(e$merged, c(rev(cumsum(kelvra:::joined_counts(h))), 0))
  ops <- drawn(plot(h, type = "criterion", xaxis = "merged"))
  expect_identical(calls_to(ops, "C_abline")[[1]][[4]], e$merged[[k]])
  expect_identical(calls_to(ops, "C_mtext")[[1]][[1]], sprintf("suggested k = %d", k))
  line <- calls_to(ops, "C_plotXY")[[2]][[1]]
  expect_identical(line$x, e$merged)
  expect_identical(line$y, e$fitted)
  # the fitted line bends at the merged axis's k alone
  slope <- diff(e$fitted) / diff(e$merged)
  expect_identical(which(abs(diff(slope)) > 1e-9 * max(abs(slope))) + 1L, k)
})

test_that("at 200 components the tree thins its labels and the top levels can be drawn alone", {
  set.seed(5)
  x <- matrix(rgamma(400 * 200, 0.3), 400, 200)
  h <- merge_hierarchy(x / rowSums(x), progress = FALSE)
  ops <- drawn(plot(h))
  leaves <- calls_to(ops, "C_dend")[[1]][[6]]
  shown <- leaves != ""
  expect_true(sum(shown) >= 20 && sum(shown) < 200)
  expect_identical(leaves[shown], h$components[shown])
  expect_length(calls_to(ops, "C_text"), 0)
  right <- Filter(function(a) a[[1]] == 4, calls_to(ops, "C_axis"))[[1]]
  expect_true(length(right[[3]]) >= 5 && length(right[[3]]) < 60)
  expect_identical(right[[3]][[length(right[[3]])]], 1L)
  # the last 9 merges, their 10 clusters as leaves, each with its criterion
  ops <- drawn(plot(h, top = 10))
  dend <- calls_to(ops, "C_dend")[[1]]
  expect_identical(nrow(dend[[2]]), 9L)
  named <- vapply(h$levels[[10]], function(cl) {
    if (length(cl) == 1) h$components[[cl]] else sprintf("%d comp.", length(cl))
  }, "")
  expect_identical(dend[[6]], named)
  expect_identical(calls_to(ops, "C_text")[[1]][[2]],
                   formatC(utils::tail(h$merges$criterion, 9), digits = 3, format = "g"))
  for (bad in list(1, 201, 2.5, "a")) expect_error(plot(h, top = bad), "`top` must be a whole number between 2 and 200")
  # the criterion plot marks round cluster counts
  ops <- drawn(plot(h, type = "criterion"))
  bottom <- Filter(function(a) a[[1]] == 1 && !is.null(a[[2]]), calls_to(ops, "C_axis"))
  expect_identical(bottom[[1]][[2]], pretty(1:200))
})
