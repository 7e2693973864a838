test_that("edge cases of the two builders", {
  lowest <- -.Machine$double.xmax
  P3 <- rbind(c(0.6, 0.1, 0.3), c(0.5, 0.1, 0.4), c(0.1, 0.8, 0.1))
  s3 <- ref_best(P3, "cnst", "entr")
  expect_identical(s3$pair, c(0L, 2L))
  s2 <- ref_best(ref_merge(P3, 0, 2), "cnst", "entr")$value
  v2 <- ref_best(matrix(0.5, 2, 2), "cnst", "entr")$value
  cases <- list(
    list(P = matrix(0.5, 2, 1), sum = list(list(list(1)), lowest), product = list(NULL)),
    list(P = matrix(0.5, 2, 2), sum = list(list(list(c(1, 2)), list(1, 2)), c(v2, 0)),
         product = list(list(1L, 2L), NULL)),
    list(P = P3, sum = list(list(list(c(1, 2, 3)), list(c(1, 3), 2), list(1, 2, 3)), c(s2, s3$value, 0)),
         product = list(list(1L, 2L, 3L), list(c(1L, 3L), 2L), NULL)),
    list(P = matrix(numeric(0), 3, 0), sum = "index out of bounds", product = list())
  )
  for (cs in cases) {
    got <- tryCatch(call_entry("get_hierarchical_partition_cpp", cs$P, "cnst", "entr"),
                    error = conditionMessage)
    expect_identical(got, cs$sum)
    expect_identical(call_entry("get_hierarchical_partition_mult_fast", cs$P, "cnst", "entr"), cs$product)
  }
  # one row under "demp.mod": C(a, b) = p_b / (p_a + p_b), largest for the
  # smallest p_a and largest p_b; first pair (1, 3), then (1, 0) among three
  P4 <- cbind(0.3, 0.01, 0.2, 0.9)
  expect_identical(call_entry("get_hierarchical_partition_mult_fast", P4, "cnst", "demp.mod"),
                   list(list(1L, 2L, 3L, 4L), list(1L, c(2L, 4L), 3L), list(c(1L, 2L, 4L), 3L), NULL))
})

test_that("no comparable pair at three or more clusters is an error, not a merge", {
  for (entry in c("get_hierarchical_partition_cpp", "get_hierarchical_partition_mult_fast")) {
    expect_error(call_entry(entry, matrix(numeric(0), 0, 4), "cnst", "entr"),
                 "no pair of clusters has a comparable criterion at the level of 4 clusters")
    expect_error(call_entry(entry, matrix(NaN, 3, 3), "prop", "coda"),
                 "at the level of 3 clusters")
  }
})

test_that("a hierarchy can be interrupted and the next call works", {
  skip_on_cran()
  # about nine seconds of merges when not interrupted
  res <- interrupt_hierarchy(4e5, 60, "dich", "coda")
  expect_true(res$alive_at_interrupt)
  expect_identical(res$big, "interrupted")
  expect_identical(res$small, call_entry("get_hierarchical_partition_cpp", diag(3) / 2 + 0.1, "cnst", "entr"))
  expect_identical(res$live, 0L)
})
