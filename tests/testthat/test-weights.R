# Observation weights: each row's weight and score multiplied by its own
# weight u_i, rows of weight 0 left out, against the plain reference.

# The engine's merges, or "no pair" where a level has no comparable pair.
weighted_merges <- function(P, w, s, mode, u) {
  tryCatch(run_engine(P, w, s, mode, 2L, weights = u), kelvra_no_pair = function(e) "no pair")
}

# Weights for n rows that expose something: zeros (rows left out, NaN rows
# among them), unequal weights (no power of two) and tiny ones.
weight_cases <- function(n) {
  list(
    mixed = rep_len(c(0.5, 0, 3, 1.25, 0, 7), n),
    uneven = seq_len(n) / 3,
    tiny = rep_len(c(1e-300, 2, 0), n)
  )
}

test_that("weighted criteria and merges are the plain weighted sums in row order", {
  fixtures <- posterior_fixtures()
  fixtures$no_rows <- NULL
  for (fx in names(fixtures)) for (i in pairs_to_run()) {
    P <- fixtures[[fx]]
    w <- method_pairs$weight[[i]]
    s <- method_pairs$score[[i]]
    for (case in names(weight_cases(nrow(P)))) {
      u <- weight_cases(nrow(P))[[case]]
      info <- paste(fx, w, s, case)
      expect_identical(run_engine(P, w, s, "matrix", 2L, weights = u),
                       reference("criteria")(P, w, s, u), info = info)
      expect_identical(weighted_merges(P, w, s, "sum", u),
                       reference("merges")(P, w, s, FALSE, u), info = info)
      expect_identical(weighted_merges(P, w, s, "product", u),
                       reference("merges")(P, w, s, TRUE, u), info = info)
    }
  }
})

test_that("weights of 1 give the unweighted bits, and rows of weight 0 are not there", {
  fixtures <- posterior_fixtures()
  fixtures$no_rows <- NULL
  for (fx in names(fixtures)) for (i in pairs_to_run()) for (mode in c("matrix", "sum", "product")) {
    P <- fixtures[[fx]]
    w <- method_pairs$weight[[i]]
    s <- method_pairs$score[[i]]
    info <- paste(fx, w, s, mode)
    expect_identical(weighted_merges(P, w, s, mode, rep(1, nrow(P))),
                     weighted_merges(P, w, s, mode, NULL), info = info)
    # the rows of weight 0 include the NaN of "with_nan" (row 2)
    u <- rep_len(c(1, 0, 2.5), nrow(P))
    kept <- u > 0
    if (!any(kept)) next
    expect_identical(weighted_merges(P, w, s, mode, u),
                     weighted_merges(P[kept, , drop = FALSE], w, s, mode, u[kept]), info = info)
  }
})

test_that("weights with a log posterior beside: weights of 1 and rows of weight 0 alike", {
  P <- posterior_fixtures()$random
  # a log posterior that is not log(P), so that reading the wrong one shows
  L <- log(P[, c(2:ncol(P), 1)])
  u <- rep_len(c(1, 0, 2.5), nrow(P))
  kept <- u > 0
  for (w in c("cnst", "prop", "dich")) for (s in c("coda", "coda.norm")) {
    for (mode in c("matrix", "sum", "product")) {
      info <- paste(w, s, mode)
      run <- function(P, L, u) {
        tryCatch(run_engine(P, w, s, mode, 2L, logs = L, weights = u),
                 kelvra_no_pair = function(e) "no pair")
      }
      expect_identical(run(P, L, rep(1, nrow(P))), run(P, L, NULL), info = info)
      expect_identical(run(P, L, u), run(P[kept, ], L[kept, ], u[kept]), info = info)
    }
  }
})

test_that("merge_hierarchy() and criterion_matrix() take weights and keep them", {
  p <- faithful_posterior
  u <- rep_len(c(2, 0, 0.5, 1), nrow(p))
  for (m in list(c("cnst", "entr"), c("dich", "demp"), c("prop", "demp.mod"))) {
    h <- merge_hierarchy(p, m[1], m[2], weights = u, progress = FALSE)
    kept <- merge_hierarchy(p[u > 0, ], m[1], m[2], weights = u[u > 0], progress = FALSE)
    expect_identical(h[c("levels", "merges")], kept[c("levels", "merges")], info = m)
    expect_identical(h$weights, u)
    expect_identical(h$merges, new_hierarchy(reference("merges")(unname(p), m[1], m[2], FALSE, u),
                                             ncol(p))$merges, info = m)
    expect_identical(unname(criterion_matrix(p, m[1], m[2], weights = u, progress = FALSE)),
                     reference("criteria")(unname(p), m[1], m[2], u), info = m)
  }
  expect_null(merge_hierarchy(p, progress = FALSE)$weights)
})

test_that("a bootstrap replicate's rows keep their weights", {
  p <- faithful_posterior
  n <- nrow(p)
  u <- rep_len(c(5, 0.25, 1, 0), n)
  h <- merge_hierarchy(p, "prop", "entr", weights = u, progress = FALSE)
  set.seed(7)
  got <- bootstrap_replicate(1, lean_hierarchy(h), 1L, function() NULL)
  set.seed(7)
  rows <- sample.int(n, n, replace = TRUE)
  r <- merge_hierarchy(p[rows, ], "prop", "entr", weights = u[rows], progress = FALSE)
  want <- shared_clusters(h, r)
  expect_identical(got$formed, want[[1]])
  expect_identical(got$agree, want[[2]])
  b <- bootstrap_hierarchy(h, B = 3)
  expect_identical(c(b$built, b$failed), c(3L, 0L))
})

test_that("bad weights are refused, naming the first bad one", {
  p <- faithful_posterior
  n <- nrow(p)
  cases <- list(
    list(rep(c(1, -1, NaN), length.out = n), "`weights` must be finite and non-negative; weights[2] is -1."),
    list(replace(rep(1, n), 5, Inf), "weights[5] is Inf."),
    list(replace(rep(1, n), 3, NA), "weights[3] is NA."),
    list(rep(1, n - 1), sprintf("one weight per observation (%d), not %d.", n, n - 1)),
    list(rep(0, n), "`weights` must not all be zero."),
    list(rep("1", n), "must be a numeric vector"),
    list(matrix(1, n, 1), "must be a numeric vector")
  )
  for (case in cases) {
    expect_error(merge_hierarchy(p, weights = case[[1]]), case[[2]], fixed = TRUE)
    expect_error(criterion_matrix(p, weights = case[[1]]), case[[2]], fixed = TRUE)
  }
  u <- rep(1, n)
  ratio <- function(p, a, b) p[, b] / (p[, a] + p[, b])
  expect_error(merge_hierarchy(p, "prop", ratio, weights = u), "`score` function")
  expect_error(criterion_matrix(p, "prop", ratio, weights = u), "`score` function")
  h <- merge_hierarchy(p, weights = u, progress = FALSE)
  expect_error(suggest_k(h, axis = "merged"), "not defined for a hierarchy built with `weights`")
  expect_error(bootstrap_hierarchy(h, B = 2, axis = "merged"), "built with `weights`")
})
