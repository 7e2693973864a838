test_that("merged_posterior() sums the columns of each cluster's components", {
  for (fx in names(hierarchy_fixtures)) for (merge in c("sum", "product")) {
    x <- hierarchy_fixtures[[fx]]
    h <- merge_hierarchy(x, "cnst", "entr", merge = merge)
    for (k in seq_len(ncol(x))) {
      info <- sprintf("%s, %s, k = %d", fx, merge, k)
      members <- h$levels[[k]]
      by_hand <- sapply(members, function(m) rowSums(x[, m, drop = FALSE]))
      p <- merged_posterior(h, k)
      expect_equal(unname(p), matrix(by_hand, nrow(x)), tolerance = 1e-14, info = info)
      expect_identical(colnames(p), vapply(members, function(m) {
        paste(h$components[m], collapse = "+")
      }, ""), info = info)
    }
  }
  p <- merged_posterior(merge_hierarchy(faithful_posterior), 2)
  expect_identical(colnames(p), c("c1+c3+c5+c7", "c2+c4+c6"))
  expect_identical(merged_posterior(merge_hierarchy(faithful_posterior), 7), faithful_posterior)
})

test_that("merged_posterior() and classify() keep the observations' names", {
  x <- overlap_posterior
  rownames(x) <- paste0("obs", 1:6)
  h <- merge_hierarchy(x)
  expect_identical(rownames(merged_posterior(h, 2)), rownames(x))
  expect_identical(names(classify(h, 2)), rownames(x))
})

test_that("cut_hierarchy() numbers the clusters by their first component", {
  h <- merge_hierarchy(faithful_posterior)
  expect_identical(cut_hierarchy(h, 7), setNames(1:7, paste0("c", 1:7)))
  expect_identical(cut_hierarchy(h, 1), setNames(rep(1L, 7), paste0("c", 1:7)))
  for (k in 1:7) {
    cl <- cut_hierarchy(h, k)
    expect_identical(sort(unique(cl)), seq_len(k))
    # cluster j starts before cluster j + 1
    expect_false(is.unsorted(match(seq_len(k), cl)))
    expect_identical(unname(split(seq_along(cl), cl)), h$levels[[k]])
  }
})

test_that("classify() takes the largest merged posterior, not the largest component", {
  # observation 1 favours component 1, but components 2 and 3 together more
  x <- rbind(c(0.40, 0.35, 0.25), c(0.10, 0.10, 0.80), c(0.90, 0.05, 0.05),
             c(0.05, 0.50, 0.45), c(0.02, 0.49, 0.49))
  h <- merge_hierarchy(x)
  expect_identical(h$levels[[2]], list(1L, 2:3))
  expect_identical(classify(h, 2), c(2L, 2L, 1L, 2L, 2L))
  expect_identical(classify(h, 3), max.col(x, ties.method = "first"))
  expect_identical(classify(h, 1), rep(1L, 5))
  # a tie goes to the first cluster
  tie <- merge_hierarchy(rbind(c(0.5, 0.5), c(0.2, 0.8)))
  expect_identical(classify(tie, 2), c(1L, 2L))
})

test_that("classify(by = \"components\") carries the most probable component through the merges", {
  # observation 1's component 1 stays alone; components 2 and 3 join
  x <- rbind(c(0.40, 0.35, 0.25), c(0.10, 0.10, 0.80), c(0.90, 0.05, 0.05),
             c(0.05, 0.50, 0.45), c(0.02, 0.49, 0.49))
  h <- merge_hierarchy(x)
  expect_identical(classify(h, 2, by = "components"), c(1L, 2L, 1L, 2L, 2L))
  expect_identical(classify(h, 3, by = "components"), classify(h, 3))
  expect_identical(classify(h, 1, by = "components"), rep(1L, 5))
  # predict() takes the classes of new observations by the same rule
  for (k in 1:3) {
    expect_identical(predict(h, posterior = x[5:1, ], k = k, by = "components"),
                     classify(h, k, by = "components")[5:1], info = k)
  }
  expect_error(classify(h, 2, by = "component"),
               "`by` must be one of \"clusters\", \"components\", not \"component\".", fixed = TRUE)
  gauss <- merge_hierarchy(list(pro = c(0.4, 0.3, 0.3), mean = c(0, 1, 9), sigma = c(1, 1, 1)),
                           criterion = "bhat")
  expect_error(classify(gauss, 2, by = "components"), "`h` must keep a posterior matrix", fixed = TRUE)
})

test_that("a sum hierarchy's merged posterior is exactly what chose each merge", {
  x <- faithful_posterior
  for (ws in list(c("cnst", "entr"), c("prop", "coda"), c("dich", "demp.mod"))) {
    h <- merge_hierarchy(x, ws[1], ws[2])
    for (k in rev(seq_len(ncol(x)))[-1]) {
      p <- merged_posterior(h, k + 1)
      step <- h$merges[h$merges$clusters == k + 1, ]
      replayed <- .Call("kelvra_mergeComponents", unname(p), step$first - 1L, step$second - 1L,
                        PACKAGE = "kelvra")
      expect_identical(unname(merged_posterior(h, k)), replayed, info = paste(ws, k))
      if (k + 1 > 2) {
        C <- unname(criterion_matrix(p, ws[1], ws[2]))
        diag(C) <- -Inf
        expect_identical(C[step$first, step$second], step$criterion, info = paste(ws, k))
        expect_identical(max(C), step$criterion, info = paste(ws, k))
      }
    }
  }
})

test_that("levels, cuts, merged posteriors and classes of any record are the plain replay's", {
  # merge records in either order of the pair, drawn level by level
  record <- function(K, seed) {
    set.seed(seed)
    pairs <- lapply(K:2, function(k) sample.int(k, 2))
    list(first = vapply(pairs, `[[`, 1L, 1L), second = vapply(pairs, `[[`, 1L, 2L))
  }
  for (K in c(1L, 2L, 5L, 8L)) for (seed in 1:3) {
    r <- if (K > 1) record(K, seed) else list(first = integer(0), second = integer(0))
    P <- random_posterior(6, K, zeros = 0.2, seed = seed)
    levels <- call_entry("levels", r$first, r$second, K)
    partition <- as.list(seq_len(K))
    for (k in K:1) {
      info <- sprintf("K = %d, seed %d, k = %d", K, seed, k)
      expect_identical(levels[[k]], partition, info = info)
      cut <- call_entry("cut", r$first, r$second, K, k)
      expect_identical(unname(split(seq_len(K), cut)), partition, info = info)
      merged <- call_entry("merged_posterior", P, r$first, r$second, k)
      expect_identical(merged, ref_merged_posterior(P, r, k), info = info)
      expect_identical(call_entry("classify", merged), max.col(merged, ties.method = "first"),
                       info = info)
      if (k > 1) partition <- ref_join(partition, r$first[[K - k + 1]] - 1, r$second[[K - k + 1]] - 1)
    }
  }
})

test_that("classify() takes the first of equal values and gives NA where a row holds NaN", {
  tied <- rbind(c(0.5, 0.5, 0), c(0, 0.5, 0.5), c(-0, 0, 0), c(0.2, NaN, 0.8), c(NA, 1, 0),
                c(-Inf, -Inf, 0))
  expect_identical(call_entry("classify", tied), c(1L, 2L, 1L, NA, NA, 3L))
  expect_identical(call_entry("classify", tied), max.col(tied, ties.method = "first"))
})

test_that("a merge record outside its levels is refused", {
  cases <- list(
    list(first = c(1L, 3L), second = c(2L, 1L), k = 1L, msg = "merge 2 of the record must join two different clusters of its level (1 to 2), not 3 and 1"),
    list(first = c(1L, 1L), second = c(1L, 2L), k = 1L, msg = "merge 1 of the record must join two different clusters of its level (1 to 3), not 1 and 1"),
    list(first = 1L, second = 2L, k = 1L, msg = "the record has 1 merges, too few to reach 1 clusters from 3"),
    list(first = c(1L, 1L), second = c(2L, 2L), k = 4L, msg = "`k` must be a whole number between 1 and 3, not 4")
  )
  P <- random_posterior(4, 3)
  for (cs in cases) {
    expect_error(call_entry("cut", cs$first, cs$second, 3L, cs$k), cs$msg, fixed = TRUE, info = cs$msg)
    expect_error(call_entry("merged_posterior", P, cs$first, cs$second, cs$k), cs$msg, fixed = TRUE,
                 info = cs$msg)
  }
  expect_error(call_entry("levels", c(1L, 1L, 1L), c(2L, 2L, 2L), 3L), "at most 2 merges, not 3",
               fixed = TRUE)
})
