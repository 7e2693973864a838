# Hierarchies of a few hundred components: the engine keeps each cluster's
# best partner and, for "dich"/"demp", the rows each one dominates from
# level to level; every level must still pick what a full search picks.

# Rows of three kinds: one clear maximum (rows taken by a joined column),
# small counts (maxima tied among many columns), and a NaN; pairs of equal
# columns tie criteria exactly.
many_components <- function(n, k, seed) {
  set.seed(seed)
  clear <- matrix(rexp(n * k)^3, n, k)
  counts <- matrix(sample(0:4, n * k, replace = TRUE, prob = c(0.5, 0.2, 0.15, 0.1, 0.05)), n, k)
  x <- rbind(clear, counts)
  twins <- seq(2, 40, by = 2)
  x[, twins] <- x[, twins - 1]
  x[rowSums(x) == 0, 1] <- 1
  x <- x / rowSums(x)
  x[3, 7] <- NaN
  x
}

# The first of the largest off-diagonal cells in the order (0,1), (0,2), ...,
# NaN never: 0-based pair and value, as the engine reports a step.
table_best <- function(M) {
  k <- ncol(M)
  diag(M) <- NA
  ok <- which(!is.na(M) & M > -.Machine$double.xmax)
  if (!length(ok)) return(list(a = -1L, b = -1L, value = -.Machine$double.xmax))
  cells <- ok[M[ok] == max(M[ok])]
  a <- (cells - 1L) %% k
  b <- (cells - 1L) %/% k
  first <- order(a, b)[1]
  list(a = as.integer(a[first]), b = as.integer(b[first]), value = M[cells[first]])
}

# The merges by a full search at every level of `criteria(P)`.
searched_merges <- function(P, criteria, product) {
  steps <- list(a = integer(0), b = integer(0), value = numeric(0))
  repeat {
    best <- table_best(criteria(P))
    for (f in names(steps)) steps[[f]] <- c(steps[[f]], best[[f]])
    if (ncol(P) == 2) return(steps)
    if (best$a < 0) return("no pair")
    P <- ref_merge(P, best$a, best$b, product)
  }
}

engine_merges <- function(P, w, s, product, threads) {
  mode <- if (product) "product" else "sum"
  got <- tryCatch(.Call("kelvra_engine", P, w, s, mode, threads, PACKAGE = "kelvra"),
                  error = function(e) if (grepl("no pair of clusters", conditionMessage(e))) "no pair" else stop(e))
  if (is.list(got)) got <- list(a = as.integer(got$a), b = as.integer(got$b), value = got$value)
  got
}

test_that("at 240 components every method merges as a full search at each level does", {
  P <- many_components(30, 240, seed = 7)
  for (m in pairs_to_run()) for (product in c(FALSE, TRUE)) {
    w <- method_pairs$weight[m]
    s <- method_pairs$score[m]
    info <- paste(w, s, if (product) "product" else "sum")
    one_level <- function(Q) .Call("kelvra_engine", Q, w, s, "matrix", 2L, PACKAGE = "kelvra")
    want <- searched_merges(P, one_level, product)
    for (threads in c(1L, 4L))
      expect_identical(engine_merges(P, w, s, product, threads), want, info = paste(info, threads))
  }
})

test_that("at 120 components the row-reading methods give the plain definitions' merges", {
  P <- many_components(10, 120, seed = 8)
  for (pair in list(c("dich", "demp"), c("dich", "entr"), c("prop", "demp"))) {
    plain <- function(Q) reference("criteria")(Q, pair[1], pair[2])
    expect_identical(engine_merges(P, pair[1], pair[2], FALSE, 2L),
                     searched_merges(P, plain, FALSE), info = paste(pair, collapse = "/"))
  }
})

# A cluster that takes most rows as it grows (every row's maximum is small
# against a joined column), over several blocks of rows, with tied rows and
# twin columns: after each merge the joined cluster's sums over its rows are
# taken anew for every other column, four columns side by side, and most
# clusters' best partner is that hub, kept without a rescan where its
# criterion did not fall.
hub_rows <- function(n, k, seed) {
  set.seed(seed)
  x <- matrix(rgamma(n * k, 1), n, k)
  x[seq_len(n / 4), ] <- sample(1:3, n * k / 4, replace = TRUE)
  x[, 2 * (1:10)] <- x[, 2 * (1:10) - 1]
  x <- x / rowSums(x)
  x[5, 3] <- NaN
  x
}

test_that("a hub over many blocks of rows merges as a full search at each level does", {
  P <- hub_rows(1600, 150, seed = 11)
  pairs <- list(c("dich", "coda.norm"), c("dich", "entr"), c("dich", "coda"), c("dich", "prop"),
                c("dich", "demp.mod"), c("prop", "demp"), c("cnst", "entr"), c("dich", "demp"))
  for (pair in pairs) {
    one_level <- function(Q) .Call("kelvra_engine", Q, pair[1], pair[2], "matrix", 2L, PACKAGE = "kelvra")
    want <- searched_merges(P, one_level, FALSE)
    for (threads in c(1L, 4L))
      expect_identical(engine_merges(P, pair[1], pair[2], FALSE, threads), want,
                       info = paste(paste(pair, collapse = "/"), threads))
  }
})
