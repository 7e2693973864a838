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
# after the checks of the stored values, reported as for a dense matrix.
run_sparse <- function(p, weight, score, mode, progress = FALSE, arg = "x") {
  run <- tryCatch(
    .Call("kelvra_sparse_engine", p@Dim, p@p, p@i, p@x, weight, score, mode, progress,
          PACKAGE = "kelvra"),
    error = function(e) {
      e$call <- NULL
      stop(e)
    }
  )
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
