abc <- cbind(A = c(0.2, 0.5, 0.1), B = c(0.3, 0.1, 0.6), C = c(0.5, 0.4, 0.3))
rownames(abc) <- c("r1", "r2", "r3")

test_that("merge_columns() joins two columns by sum or product at the first place", {
  cases <- list(
    list(a = 1, b = 3, how = "sum", names = c("A+C", "B"), cols = list(abc[, 1] + abc[, 3], abc[, 2])),
    list(a = 3, b = 1, how = "sum", names = c("A+C", "B"), cols = list(abc[, 1] + abc[, 3], abc[, 2])),
    list(a = "C", b = "A", how = "sum", names = c("A+C", "B"), cols = list(abc[, 1] + abc[, 3], abc[, 2])),
    list(a = 2, b = "C", how = "sum", names = c("A", "B+C"), cols = list(abc[, 1], abc[, 2] + abc[, 3])),
    list(a = 1L, b = 2L, how = "product", names = c("A*B", "C"), cols = list(abc[, 1] * abc[, 2], abc[, 3])),
    list(a = "B", b = 3, how = "product", names = c("A", "B*C"), cols = list(abc[, 1], abc[, 2] * abc[, 3]))
  )
  for (cs in cases) {
    out <- merge_columns(abc, cs$a, cs$b, how = cs$how)
    expected <- do.call(cbind, cs$cols)
    dimnames(expected) <- list(rownames(abc), cs$names)
    expect_identical(out, expected, info = paste(cs$a, cs$b, cs$how))
  }
  # unnamed columns are named by number; a data frame works as a matrix
  expect_identical(colnames(merge_columns(unname(abc), 1, 3)), c("1+3", "2"))
  expect_identical(merge_columns(as.data.frame(abc), "A", "B"),
                   `rownames<-`(merge_columns(abc, "A", "B"), NULL))
  expect_identical(unname(merge_columns(abc, 1, 2)), call_entry("mergeComponents", abc, 0L, 1L))
})

test_that("merge_columns() names what is wrong with a column choice", {
  dup <- `colnames<-`(abc, c("A", "B", "A"))
  cases <- list(
    list(x = abc, a = 1, b = 4, msg = "`b` must be a column of `x` (1 to 3), not 4."),
    list(x = abc, a = 0, b = 2, msg = "`a` must be a column of `x` (1 to 3), not 0."),
    list(x = abc, a = 1.5, b = 2, msg = "`a` must be a column of `x` (1 to 3), not 1.5."),
    list(x = abc, a = NA, b = 2, msg = "`a` must be a column of `x` (1 to 3), not NA."),
    list(x = abc, a = 1:2, b = 3, msg = "`a` must be a column of `x` (1 to 3), not a vector of length 2."),
    list(x = abc, a = "A", b = "Z", msg = "`b` must be a column of `x` (1 to 3 or one of \"A\", \"B\", \"C\"), not \"Z\"."),
    list(x = unname(abc), a = "A", b = 2, msg = "`a` must be a column number of `x` (1 to 3): `x` has no column names, so not \"A\"."),
    list(x = dup, a = "A", b = 2, msg = "`a` must name one column of `x`; \"A\" names columns 1 and 3."),
    list(x = abc, a = 2, b = "B", msg = "`a` and `b` must be two different columns; both are column 2."),
    list(x = matrix(1, 3, 1, dimnames = list(NULL, "A")), a = 1, b = 1, msg = "`x` must have at least two components to merge; it has 1."),
    list(x = abc, a = 1, b = 2, how = "mean", msg = "`how` must be one of \"sum\", \"product\", not \"mean\".")
  )
  for (cs in cases) {
    how <- if (is.null(cs$how)) "sum" else cs$how
    expect_error(merge_columns(cs$x, cs$a, cs$b, how = how), cs$msg, fixed = TRUE)
  }
})
