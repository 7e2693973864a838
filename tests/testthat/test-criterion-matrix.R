test_that("cell [a, b] is the criterion of a with b", {
  x <- hierarchy_fixtures$random_6
  m <- criterion_matrix(x, "prop", "prop")
  for (a in 1:6) for (b in 1:6) {
    expect_equal(m[a, b], sum(x[, a] * x[, b]) / sum(x[, a]), tolerance = 1e-14)
  }
  expect_false(isSymmetric(m))
  m <- criterion_matrix(overlap_posterior, "cnst", "demp.mod")
  expect_identical(m["A", "C"], mean(overlap_posterior[, "C"] /
                                       (overlap_posterior[, "A"] + overlap_posterior[, "C"])))
  expect_identical(dimnames(criterion_matrix(unname(overlap_posterior))),
                   list(c("1", "2", "3"), c("1", "2", "3")))
  expect_identical(criterion_matrix(overlap_posterior), criterion_matrix(overlap_posterior, "cnst", "entr"))
})

test_that("a criterion matrix past the largest table is a kelvra error, before any allocation", {
  wide <- matrix(1 / 70000, 1, 70000)
  expect_error(criterion_matrix(wide),
               paste("`x` has 70000 components; a criterion matrix of 70000 x 70000 would take",
                     "39200000000 bytes (36.5 GiB): `x` must have at most 65535 components"),
               fixed = TRUE)
  expect_error(criterion_matrix(wide, "cnst", function(p, a, b) p[, a]), "70000 x 70000",
               fixed = TRUE)
  expect_error(.Call("kelvra_engine", wide, "cnst", "entr", "matrix", 1L, PACKAGE = "kelvra"),
               "`x` has 70000 components", fixed = TRUE)
})
