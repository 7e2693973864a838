test_that("criterion_matrix() is the matrix of the plain definitions, named", {
  for (fx in names(hierarchy_fixtures)) for (i in seq_len(nrow(method_pairs))) {
    x <- hierarchy_fixtures[[fx]]
    w <- method_pairs$weight[[i]]
    s <- method_pairs$score[[i]]
    m <- criterion_matrix(x, w, s)
    expect_identical(unname(m), ref_matrix(unname(as.matrix(x)), w, s),
                     info = sprintf("%s, %s/%s", fx, w, s))
    expect_identical(dimnames(m), list(component_names(x), component_names(x)))
  }
})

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
