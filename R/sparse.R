# Sparse posterior matrices of the Matrix package, read by the engine in
# place of a dense copy: the checks run on the stored values, and a value
# not stored is an exact 0, so every criterion is the dense matrix's to
# the bit.

# Whether `x` is a sparse matrix of the Matrix package.
is_sparse_posterior <- function(x) isS4(x) && methods::is(x, "sparseMatrix")

# `x` as a general double matrix in compressed sparse columns (dgCMatrix),
# converted once and never made dense; refused where the sparse path does
# not go (methods given as R functions, a log posterior).
sparse_posterior <- function(x, weight, score, log_posterior, arg = "x") {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    fail("`%s` is a sparse matrix, which needs the Matrix package; install it.", arg)
  }
  if (uses_functions(weight, score)) {
    fail("`weight` and `score` must be built-in methods for a sparse `%s`; methods written in R read dense columns.", arg)
  }
  if (!is.null(log_posterior) && !isFALSE(log_posterior)) {
    fail("`log_posterior` goes with a dense `%s`; a sparse posterior's zeros have no finite log.", arg)
  }
  p <- methods::as(x, "CsparseMatrix")
  p <- methods::as(p, "generalMatrix")
  p <- methods::as(p, "dMatrix")
  if (ncol(p) == 0) fail("`%s` must have at least one column (one per component).", arg)
  if (nrow(p) == 0) fail("`%s` must have at least one row (one per observation).", arg)
  p
}

# The engine on the sparse posterior `p` (see sparse_posterior()): the
# merges (`mode` "sum" or "product") or the criterion matrix ("matrix"),
# after the checks of the stored values, reported as for a dense matrix
# (unless `report` is FALSE, for rows already checked).
run_sparse <- function(p, weight, score, mode, progress = FALSE, arg = "x", report = TRUE) {
  run <- tryCatch(
    .Call("kelvra_sparse_engine", p@Dim, p@p, p@i, p@x, weight, score, mode, progress,
          PACKAGE = "kelvra"),
    error = function(e) {
      e$call <- NULL
      stop(e)
    }
  )
  if (!report) return(run[[1]])
  report_checks(list(p = p, frame = FALSE), run[[2]][[1]], arg)
  negative <- run[[2]][[2]]
  if (negative > 0) {
    at <- matrix_cell(p, negative)
    fail("`%s` must not hold negative values when it is sparse; the first is %s, in row %d, column %d.",
         arg, format(p[at[["row"]], at[["column"]]]), at[["row"]], at[["column"]])
  }
  run[[1]]
}

# zero_counts() of a sparse posterior: every value not stored is an exact 0.
sparse_zero_counts <- function(p) {
  v <- p@x
  c(zeros = prod(as.numeric(dim(p))) - length(v) + sum(v == 0),
    subnormals = sum(v != 0 & abs(v) < .Machine$double.xmin))
}

# The columns of the clusters after the first `steps` merges of h, each
# joined column the sum of its two parts as the hierarchy formed it (a
# value stored in one part only is that value plus an exact 0).
sparse_level_columns <- function(h, p, steps) {
  columns <- lapply(seq_len(ncol(p)), function(j) p[, j, drop = FALSE])
  m <- h$merges
  replay_merges(columns, m$first, m$second, function(x, y, s) x + y, steps)
}

# merge_posterior() of a sparse posterior: the n x k sparse posterior of the
# clusters of level k.
sparse_merged_posterior <- function(h, p, k) {
  merged <- do.call(cbind, sparse_level_columns(h, p, ncol(p) - k))
  merged <- methods::as(merged, "generalMatrix")
  dimnames(merged) <- list(rownames(p), vapply(h$levels[[k]], cluster_name, "", h = h))
  merged
}

# most_probable() of a sparse merged posterior: the first column of each
# row's largest value. Values are not negative, so a row whose stored
# values are all below a positive one it holds has its class there, and a
# row holding nothing positive has every column tied at 0, the first
# winning.
sparse_most_probable <- function(merged) {
  t <- methods::as(merged, "TsparseMatrix")
  positive <- t@x > 0
  i <- t@i[positive] + 1L
  j <- t@j[positive] + 1L
  x <- t@x[positive]
  first <- order(i, -x, j)
  top <- first[!duplicated(i[first])]
  cluster <- rep(1L, nrow(merged))
  cluster[i[top]] <- j[top]
  names(cluster) <- rownames(merged)
  cluster
}

# joined_counts() of a hierarchy of a sparse posterior: before each merge,
# the observations whose most probable cluster is one of its two.
sparse_joined_counts <- function(h) {
  p <- h$posterior
  m <- h$merges
  columns <- lapply(seq_len(ncol(p)), function(j) p[, j, drop = FALSE])
  counts <- numeric(length(m$first))
  for (s in seq_along(m$first)) {
    level <- methods::as(do.call(cbind, columns), "generalMatrix")
    cluster <- sparse_most_probable(level)
    counts[[s]] <- sum(cluster == m$first[[s]] | cluster == m$second[[s]])
    columns <- replay_merges(columns, m$first[s], m$second[s], function(x, y, s) x + y)
  }
  counts
}
