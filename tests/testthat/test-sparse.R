# A sparse posterior of the Matrix package gives what its dense copy gives,
# to the bit: criteria, merges, levels, warnings and errors.

skip_if_not_installed("Matrix")

# What a call gives: its value (or error message) and its warnings.
outcome <- function(expr) {
  warned <- character()
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) list(error = conditionMessage(e))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warned)
}

hierarchy_outcome <- function(x, weight, score, merge) {
  outcome({
    h <- merge_hierarchy(x, weight, score, merge, progress = FALSE)
    h[c("merges", "levels", "n_observations", "components")]
  })
}

as_sparse <- function(p) methods::as(methods::as(p, "CsparseMatrix"), "generalMatrix")

# Rows of one nonzero, rows of two tied ones, and rows that a product
# merge leaves without a positive value.
one_hot_fixture <- function() {
  p <- diag(5)[rep(1:5, 3), ]
  p[c(2, 7), ] <- rbind(c(0.5, 0.5, 0, 0, 0), c(0, 0, 0.25, 0.75, 0))
  rbind(p, random_posterior(6, 5, zeros = 0.6, seed = 8))
}

sparse_fixtures <- function() {
  fx <- posterior_fixtures()
  list(
    random = fx$random,
    zeros = fx$zeros,
    tied = fx$tied,
    many_zeros = random_posterior(40, 6, zeros = 0.7, seed = 9),
    one_hot = one_hot_fixture(),
    # a row of zeros: the dense path's warning, and every column dominates it
    zero_row = rbind(random_posterior(9, 4, zeros = 0.4, seed = 12), 0),
    # a merge that takes the maximum of a row from a column whose other
    # criteria it leaves alone but for their weight sum
    lost_maximum = random_posterior(8, 5, zeros = 0.4, seed = 46),
    threaded = threaded_fixture()
  )
}

test_that("sparse and dense posteriors give identical criteria and hierarchies", {
  for (name in names(sparse_fixtures())) {
    p <- sparse_fixtures()[[name]]
    sp <- as_sparse(p)
    for (r in seq_len(nrow(method_pairs))) {
      w <- method_pairs$weight[[r]]
      s <- method_pairs$score[[r]]
      info <- paste(name, w, s)
      expect_identical(outcome(criterion_matrix(sp, w, s, progress = FALSE)),
                       outcome(criterion_matrix(p, w, s, progress = FALSE)), info = info)
      for (merge in c("sum", "product")) {
        expect_identical(hierarchy_outcome(sp, w, s, merge), hierarchy_outcome(p, w, s, merge),
                         info = paste(info, merge))
      }
    }
  }
})

test_that("stored zeros, signed zeros and every Matrix layout read as the dense matrix", {
  p <- random_posterior(12, 4, zeros = 0.4, seed = 14)
  # explicit 0 and -0 stored where the dense matrix holds them
  stored <- methods::new("dgCMatrix", Dim = dim(p), p = as.integer(c(0, cumsum(rep(12, 4)))),
                         i = rep(0:11, 4), x = as.vector(p))
  p[3, 2] <- -0
  stored@x[12 + 3] <- -0
  layouts <- list(stored = stored, row = methods::as(as_sparse(p), "RsparseMatrix"),
                  triplet = methods::as(as_sparse(p), "TsparseMatrix"))
  for (name in names(layouts)) for (s in c("coda", "entr", "demp")) {
    for (w in c("cnst", "dich")) {
      expect_identical(outcome(criterion_matrix(layouts[[name]], w, s, progress = FALSE)),
                       outcome(criterion_matrix(p, w, s, progress = FALSE)),
                       info = paste(name, w, s))
      expect_identical(hierarchy_outcome(layouts[[name]], w, s, "product"),
                       hierarchy_outcome(p, w, s, "product"), info = paste(name, w, s))
    }
  }
})

test_that("criteria summed row by row carry on across blocks of rows", {
  # more rows than one block of the row-by-row sums holds
  p <- random_posterior(70000, 4, zeros = 0.5, seed = 16)
  sp <- as_sparse(p)
  for (pair in list(c("cnst", "entr"), c("prop", "prop"), c("dich", "demp"))) {
    expect_identical(criterion_matrix(sp, pair[[1]], pair[[2]], progress = FALSE),
                     criterion_matrix(p, pair[[1]], pair[[2]], progress = FALSE),
                     info = paste(pair, collapse = " "))
  }
})

test_that("a sparse posterior is refused as its dense copy is, and for what only it cannot hold", {
  p <- random_posterior(6, 3, zeros = 0.3, seed = 15)
  cases <- list(
    nan = list(at = c(2, 3), value = NaN),
    outside = list(at = c(4, 1), value = 1.5),
    infinite = list(at = c(1, 2), value = Inf)
  )
  for (name in names(cases)) {
    q <- p
    q[cases[[name]]$at[[1]], cases[[name]]$at[[2]]] <- cases[[name]]$value
    expect_identical(outcome(merge_hierarchy(as_sparse(q), progress = FALSE))$value,
                     outcome(merge_hierarchy(q, progress = FALSE))$value, info = name)
  }
  # within the dense path's slack below 0, but negative
  q <- p
  q[5, 2] <- -1e-13
  expect_error(merge_hierarchy(as_sparse(q)),
               "`x` must not hold negative values when it is sparse; the first is -1e-13, in row 5, column 2.",
               fixed = TRUE)
  sp <- as_sparse(p)
  expect_identical(posterior_matrix(sp), sp)
  expect_error(merge_hierarchy(sp, "cnst", function(p, a, b) p[, b]), "built-in methods")
  expect_error(criterion_matrix(sp, "cnst", "coda", log_posterior = log(p)), "`log_posterior`")
  expect_error(merge_hierarchy(sp[0, ]), "at least one row", fixed = TRUE)
})

test_that("a hierarchy of a sparse posterior classifies, summarises and resamples as the dense one", {
  fixtures <- sparse_fixtures()[c("many_zeros", "one_hot", "zero_row")]
  for (name in names(fixtures)) for (merge in c("sum", "product")) {
    p <- fixtures[[name]]
    info <- paste(name, merge)
    dense <- suppressWarnings(merge_hierarchy(p, "dich", "entr", merge, progress = FALSE))
    sparse <- suppressWarnings(merge_hierarchy(as_sparse(p), "dich", "entr", merge,
                                               progress = FALSE))
    for (k in seq_len(ncol(p))) {
      expect_identical(classify(sparse, k), classify(dense, k), info = info)
      expect_identical(as.matrix(merged_posterior(sparse, k)), merged_posterior(dense, k),
                       info = info)
    }
    expect_identical(capture.output(summary(sparse)), capture.output(summary(dense)),
                     info = info)
    expect_identical(suggest_k(sparse, axis = "merged"), suggest_k(dense, axis = "merged"),
                     info = info)
    resampled <- lapply(list(sparse, dense), function(h) {
      set.seed(7)
      b <- bootstrap_hierarchy(h, 4)
      b[c("support", "agreement", "suggested", "failures")]
    })
    expect_identical(resampled[[1]], resampled[[2]], info = info)
  }
})
