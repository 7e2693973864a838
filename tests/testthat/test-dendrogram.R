test_that("cutree() of the hclust tree equals cut_hierarchy() at every k", {
  for (fx in names(hierarchy_fixtures)) for (merge in c("sum", "product")) {
    for (pair in list(c("cnst", "entr"), c("dich", "demp"), c("prop", "coda.norm"))) {
      h <- tryCatch(merge_hierarchy(hierarchy_fixtures[[fx]], pair[[1]], pair[[2]], merge),
                    error = function(e) NULL)
      if (is.null(h)) next
      tree <- as.hclust(h)
      for (k in seq_len(h$n_components)) {
        expect_identical(stats::cutree(tree, k), cut_hierarchy(h, k),
                         info = sprintf("%s, %s/%s %s, k = %d", fx, pair[[1]], pair[[2]], merge, k))
      }
    }
  }
})

test_that("the tree is a valid hclust object with step heights", {
  h <- merge_hierarchy(hierarchy_fixtures$random_9, "prop", "entr")
  tree <- as.hclust(h, height = "step")
  expect_s3_class(tree, "hclust")
  expect_identical(tree$height, as.double(1:8))
  expect_identical(tree$labels, LETTERS[1:9])
  expect_identical(sort(tree$order), 1:9)
  # every row joins two clusters that exist by then
  for (s in 1:8) expect_true(all(tree$merge[s, ] < s))
  expect_identical(sort(c(-tree$merge[tree$merge < 0])), 1:9)
  # the leaf order draws without crossings: each cluster is a run of leaves
  for (k in 1:9) {
    runs <- rle(cut_hierarchy(h, k)[tree$order])$values
    expect_identical(anyDuplicated(runs), 0L)
  }
  expect_identical(stats::cutree(tree, h = 9 - 3 + 0.5), cut_hierarchy(h, 3))
})

test_that("on the criterion's scale a merge stands at the running total, and cutree(h = ) cuts there", {
  for (fx in names(hierarchy_fixtures)) {
    for (pair in list(c("cnst", "entr"), c("dich", "demp"), c("prop", "demp.mod"))) {
      h <- merge_hierarchy(hierarchy_fixtures[[fx]], pair[[1]], pair[[2]])
      info <- paste(fx, pair[[1]], pair[[2]])
      tree <- as.hclust(h)
      expect_identical(tree$height.scale, "criterion", info = info)
      expect_identical(tree$height, cumsum(h$merges$criterion), info = info)
      expect_false(is.unsorted(tree$height), info = info)
      # a cut between two distinct heights leaves the level reached below it
      heights <- c(0, tree$height)
      for (s in which(diff(heights) > 0)) {
        cut <- (heights[[s]] + heights[[s + 1]]) / 2
        expect_identical(stats::cutree(tree, h = cut),
                         cut_hierarchy(h, h$n_components - s + 1L), info = paste(info, s))
      }
    }
  }
})

test_that("criteria that could make the total go down leave the tree on steps", {
  cases <- list(
    list(h = merge_hierarchy(faithful_posterior, "cnst", "coda.norm"), why = "negative"),
    list(h = suppressWarnings(merge_hierarchy(no_last_pair, "dich", "coda")), why = "NA"),
    list(h = merge_hierarchy(faithful_posterior), height = "step", why = "asked for")
  )
  for (cs in cases) {
    tree <- as.hclust(cs$h, height = if (is.null(cs$height)) "criterion" else cs$height)
    expect_identical(tree$height.scale, "step", info = cs$why)
    expect_identical(tree$height, as.double(seq_len(cs$h$n_components - 1L)), info = cs$why)
  }
  expect_error(as.hclust(merge_hierarchy(faithful_posterior), height = "size"),
               "`height` must be one of \"criterion\", \"step\", not \"size\".", fixed = TRUE)
})

test_that("as.dendrogram() gives a dendrogram other tools can read", {
  h <- merge_hierarchy(faithful_posterior)
  d <- as.dendrogram(h, height = "step")
  expect_s3_class(d, "dendrogram")
  expect_identical(attr(d, "members"), 7L)
  expect_identical(attr(d, "height"), 6)
  expect_identical(labels(d), h$components[as.hclust(h)$order])
  expect_identical(stats::order.dendrogram(d), as.hclust(h)$order)
  expect_identical(stats::cutree(stats::as.hclust(d), 2), cut_hierarchy(h, 2))
})

test_that("a single component has no tree", {
  h <- merge_hierarchy(matrix(1, 3, 1))
  expect_error(as.hclust(h), "`x` must have at least two components to form a tree; it has 1.",
               fixed = TRUE)
  expect_error(as.dendrogram(h), "at least two components", fixed = TRUE)
})
