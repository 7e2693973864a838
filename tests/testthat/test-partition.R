# A hierarchy, or "no pair" where a level of three or more clusters has none.
outcome <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (grepl("no pair of clusters", conditionMessage(e))) "no pair" else stop(e)
  })
}

test_that("both builders are the plain definition for every method pair", {
  fixtures <- posterior_fixtures()
  fixtures <- fixtures[setdiff(names(fixtures), "no_rows")]
  for (fx in names(fixtures)) for (m in seq_len(nrow(method_pairs))) {
    P <- fixtures[[fx]]
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    info <- paste(fx, w, s)
    expect_identical(outcome(call_entry("get_hierarchical_partition_cpp", P, w, s)),
                     outcome(ref_hierarchy(P, w, s)), info = info)
    expect_identical(outcome(call_entry("get_hierarchical_partition_mult_fast", P, w, s)),
                     outcome(ref_hierarchy_mult(P, w, s)), info = paste(info, "(product)"))
  }
})

# Rows whose maximum and dominating cluster change in every way a merge can
# change them, each in all column rotations so that some merge meets it:
# a joined value that reaches or passes the maximum (a new tie, tied owners
# joined), falls below it (a negative value, a product), becomes NaN
# (Inf + -Inf, 0 * Inf), and rows of signed zeros and -Inf.
level_to_level_fixture <- function() {
  special <- rbind(
    c(0.25, 0.25, 0.5, 0, 0, 0), c(0.5, 0.5, 0, 0, 0, 0), c(0.6, -0.7, 0.3, 0.1, 0.2, 0.5),
    c(Inf, -Inf, 0.2, 0.3, 0.1, 0.4), c(0, Inf, 0.1, 0.2, 0.3, 0.4),
    c(-Inf, 0.1, 0.2, 0.3, 0.4, -Inf), c(-0, 0, -0, 0, -0, 0), c(0.9, 0.05, 0.05, 0, 0, 0)
  )
  rotate <- function(v, by) v[(seq_along(v) + by - 1) %% length(v) + 1]
  rotated <- do.call(rbind, lapply(0:5, function(by) t(apply(special, 1, rotate, by = by))))
  rbind(random_posterior(30, 6, zeros = 0.3, seed = 21), rotated)
}

test_that("rows carried from level to level follow the definition", {
  P <- level_to_level_fixture()
  rows_pairs <- which(method_pairs$weight == "dich" | method_pairs$score == "demp")
  for (m in intersect(rows_pairs, pairs_to_run())) {
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    expect_identical(outcome(call_entry("get_hierarchical_partition_cpp", P, w, s)),
                     outcome(ref_hierarchy(P, w, s)), info = paste(w, s))
    expect_identical(outcome(call_entry("get_hierarchical_partition_mult_fast", P, w, s)),
                     outcome(ref_hierarchy_mult(P, w, s)), info = paste(w, s, "(product)"))
  }
})

# Rows the pass after a merge must read again whole, at every level and in
# every block of a threaded run: under the product each row whose maximum a
# merged cluster held drops below its runner-up, and rows tied at the
# maximum lose the tie when the joined value falls below it. The pass
# writes their new maximum and owner, and the sums that follow read them.
settled_rows_fixture <- function() {
  tied <- rbind(c(0.3, 0.3, 0.2, 0.1, 0.1), c(0.1, 0.35, 0.35, 0.1, 0.1),
                c(0.25, 0.05, 0.25, 0.2, 0.25))
  rotate <- function(v, by) v[(seq_along(v) + by - 1) %% length(v) + 1]
  rotated <- do.call(rbind, lapply(0:4, function(by) t(apply(tied, 1, rotate, by = by))))
  rbind(random_posterior(60, 5, seed = 31), rotated)
}

test_that("rows read again after a merge give the plain definition's hierarchy", {
  P <- settled_rows_fixture()
  # the fixture does what it is for: the first product merge leaves rows
  # whose maximum is no longer where it was
  first <- ref_best(P, "dich", "entr")$pair
  joined <- P[, first[1] + 1] * P[, first[2] + 1]
  held <- max.col(P, ties.method = "first") %in% (first + 1)
  expect_true(sum(held & joined < apply(P, 1, max)) >= 10)
  rows_pairs <- which(method_pairs$weight == "dich" | method_pairs$score == "demp")
  for (m in intersect(rows_pairs, pairs_to_run())) {
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    sum_ref <- outcome(ref_hierarchy(P, w, s))
    prod_ref <- outcome(ref_hierarchy_mult(P, w, s))
    expect_identical(outcome(call_entry("get_hierarchical_partition_cpp", P, w, s)),
                     sum_ref, info = paste(w, s))
    expect_identical(outcome(call_entry("get_hierarchical_partition_mult_fast", P, w, s)),
                     prod_ref, info = paste(w, s, "(product)"))
    for (threads in c(1L, 3L)) {
      steps <- .Call("kelvra_engine", P, w, s, "product", threads, PACKAGE = "kelvra")
      partition <- as.list(seq_len(5))
      for (j in 1:3) partition <- ref_join(partition, steps$a[j], steps$b[j])
      expect_identical(partition, prod_ref[[4]], info = paste(w, s, threads))
      steps <- .Call("kelvra_engine", P, w, s, "sum", threads, PACKAGE = "kelvra")
      expect_identical(rev(steps$value), sum_ref[[2]][-5], info = paste(w, s, threads))
    }
  }
})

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

test_that("the engine entry agrees with the builders for every thread count", {
  P <- random_posterior(300, 7, zeros = 0.25, seed = 11)
  P[sample(length(P), 5)] <- 1e-310
  P[c(4, 9), ] <- P[c(1, 1), ]
  for (m in seq_len(nrow(method_pairs))) {
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    h <- outcome(call_entry("get_hierarchical_partition_cpp", P, w, s))
    mult <- outcome(call_entry("get_hierarchical_partition_mult_fast", P, w, s))
    M <- call_entry("merge_step_cpp", P, w, s)
    engine <- function(mode, threads) {
      outcome(.Call("kelvra_engine", P, w, s, mode, threads, PACKAGE = "kelvra"))
    }
    for (threads in c(1L, 2L, 4L)) {
      info <- paste(w, s, threads)
      expect_identical(engine("matrix", threads), M, info = info)
      sum_steps <- engine("sum", threads)
      expect_identical(if (is.list(h)) rev(sum_steps$value) else sum_steps, 
                       if (is.list(h)) h[[2]][-7] else h, info = info)
      prod_steps <- engine("product", threads)
      if (!is.list(mult)) {
        expect_identical(prod_steps, mult, info = info)
        next
      }
      partition <- as.list(seq_len(7))
      for (j in 1:5) partition <- ref_join(partition, prod_steps$a[j], prod_steps$b[j])
      expect_identical(partition, mult[[6]], info = paste(info, "product"))
    }
    # the plain single-pair path on every cell, at a size the R reference cannot reach
    plain <- outer(0:6, 0:6, Vectorize(function(a, b) {
      .Call("kelvra_confusion", P, a, b, w, s, PACKAGE = "kelvra")
    }))
    expect_identical(M, plain, info = paste(w, s, "plain"))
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
