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
  tree <- as.hclust(h)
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

test_that("as.dendrogram() gives a dendrogram other tools can read", {
  h <- merge_hierarchy(faithful_posterior)
  d <- as.dendrogram(h)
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
