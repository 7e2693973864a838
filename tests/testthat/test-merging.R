merge_kinds <- c(mergeComponents = FALSE, mergeComponents_mult = TRUE)

test_that("merges keep, join and move columns as the column rule says", {
  cases <- list(c(3, 0, 2), c(3, 2, 0), c(3, 1, 2), c(4, 0, 1), c(2, 0, 1), c(2, 1, 0),
                c(5, 1, 3), c(5, 4, 0), c(5, 2, 3))
  for (cs in cases) for (entry in names(merge_kinds)) {
    K <- cs[1]
    P <- random_posterior(7, K, zeros = 0.2, seed = K)
    P[3, ] <- c(NaN, Inf, -Inf, 0.5, -0)[seq_len(K)]
    got <- call_entry(entry, P, as.integer(cs[2]), as.integer(cs[3]))
    info <- paste(entry, paste(cs, collapse = " "))
    expect_identical(got, ref_merge(P, cs[2], cs[3], merge_kinds[[entry]]), info = info)
  }
})

test_that("merge results: exact values, no names, no rows, coercion", {
  P <- matrix(c(0.2, 0.3, 0.5), 1, 3, dimnames = list("obs", c("A", "B", "C")))
  expect_identical(call_entry("mergeComponents", P, 0L, 1L), matrix(c(0.2 + 0.3, 0.5), 1, 2))
  expect_identical(call_entry("mergeComponents_mult", P, 0L, 1L), matrix(c(0.2 * 0.3, 0.5), 1, 2))
  expect_identical(call_entry("mergeComponents", matrix(numeric(0), 0, 4), 1L, 3L),
                   matrix(numeric(0), 0, 3))
  expect_identical(call_entry("mergeComponents", matrix(1:6, 2, 3), 2L, 0L),
                   matrix(c(6, 8, 3, 4), 2, 2))
  keep <- P + 0
  call_entry("mergeComponents_mult", P, 2L, 1L)
  expect_identical(P, keep)
})

test_that("indices outside the matrix, equal indices and one column are errors", {
  P <- random_posterior(4, 3)
  cases <- list(
    list(P = P, a = 3L, b = 0L, msg = "`a` must be a 0-based column index between 0 and 2, not 3"),
    list(P = P, a = 0L, b = 7L, msg = "`b` must be a 0-based column index between 0 and 2, not 7"),
    list(P = P, a = -1L, b = 0L, msg = "`a` must be a 0-based column index between 0 and 2, not -1"),
    list(P = P, a = NA_integer_, b = 0L, msg = "`a` must be a 0-based column index between 0 and 2, not NA"),
    list(P = P, a = 1L, b = NaN, msg = "`b` must be a 0-based column index between 0 and 2, not NA"),
    list(P = P, a = 1L, b = 1L, msg = "`a` and `b` must be two different columns, not both 1"),
    list(P = P[, 1, drop = FALSE], a = 0L, b = 0L,
         msg = "the posterior matrix must have at least 2 columns to merge two of them, not 1"),
    list(P = P[, 0], a = 0L, b = 1L,
         msg = "the posterior matrix must have at least 2 columns to merge two of them, not 0"),
    list(P = c(0.5, 0.5), a = 0L, b = 1L, msg = "not a matrix")
  )
  for (cs in cases) for (entry in names(merge_kinds)) {
    expect_error(call_entry(entry, cs$P, cs$a, cs$b), cs$msg, fixed = TRUE, info = entry)
  }
})

merging_matrix <- function(K, a, b) .Call("kelvra_mergingMatrix", K, a, b, PACKAGE = "kelvra")

test_that("the merging matrix sends rows to the columns of the merge", {
  cases <- list(
    list(K = 2L, a = 0L, b = 1L, to = c(1, 1)),
    list(K = 3L, a = 0L, b = 1L, to = c(1, 1, 2)),
    list(K = 3L, a = 1L, b = 0L, to = c(1, 1, 2)),
    list(K = 4L, a = 1L, b = 3L, to = c(1, 2, 3, 2)),
    list(K = 4L, a = 0L, b = 3L, to = c(1, 2, 3, 1)),
    list(K = 4L, a = 2L, b = 3L, to = c(1, 2, 3, 3))
  )
  for (cs in cases) {
    G <- merging_matrix(cs$K, cs$a, cs$b)
    expected <- matrix(0, cs$K, cs$K - 1)
    expected[cbind(seq_len(cs$K), cs$to)] <- 1
    expect_identical(G, expected)
    # as a linear map it is the sum merge, exactly
    P <- random_posterior(6, cs$K, zeros = 0.3, seed = cs$K)
    expect_identical(P %*% G, call_entry("mergeComponents", P, cs$a, cs$b))
  }
  expect_error(merging_matrix(3L, 0L, 3L), "between 0 and 2, not 3")
  expect_error(merging_matrix(3L, 1L, 1L), "two different columns")
})
