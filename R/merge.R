#' Merge two columns of a posterior matrix
#'
#' `merge_columns()` joins two components into one column: by their sum
#' (the posterior probability of their union) or by their elementwise
#' product. The joined column takes the place of the first of the two, the
#' others keep their order. Columns are named after their components, the
#' joined one `"A+B"` (or `"A*B"` for the product).
#'
#' @param x a numeric matrix or data frame of posterior probabilities, or a
#'   fitted mixture with a [posterior_matrix()] method.
#' @param a,b the two columns: numbers from 1 to K, or column names.
#' @param how `"sum"` or `"product"`.
#' @return A numeric matrix with one column fewer than `x`, with the row
#'   names of `x`.
#' @examples
#' p <- cbind(A = c(0.2, 0.5), B = c(0.3, 0.1), C = c(0.5, 0.4))
#' merge_columns(p, "A", "C")
#' merge_columns(p, 1, 3, how = "product")
#' @export
merge_columns <- function(x, a, b, how = c("sum", "product")) {
  how <- check_choice(how, c("sum", "product"), "how")
  p <- as_posterior(x)
  check_two_components(ncol(p), "merge")
  ia <- column_index(a, p, "a")
  ib <- column_index(b, p, "b")
  if (ia == ib) {
    fail("`a` and `b` must be two different columns; both are column %d.", ia)
  }
  out <- keep_rng_state(if (how == "sum") {
    .Call("kelvra_mergeComponents", p, ia - 1L, ib - 1L, PACKAGE = "kelvra")
  } else {
    .Call("kelvra_mergeComponents_mult", p, ia - 1L, ib - 1L, PACKAGE = "kelvra")
  })
  nm <- component_names(p)
  lo <- min(ia, ib)
  hi <- max(ia, ib)
  nm[[lo]] <- paste0(nm[[lo]], if (how == "sum") "+" else "*", nm[[hi]])
  dimnames(out) <- list(rownames(p), nm[-hi])
  out
}

# The 1-based column that `value` designates: a number from 1 to K or a
# column name of `p`.
column_index <- function(value, p, arg) {
  n <- ncol(p)
  names <- colnames(p)
  if (is.character(value) && length(value) == 1 && !is.na(value)) {
    hit <- which(names == value)
    if (length(hit) == 1) return(hit)
    if (length(hit) > 1) {
      fail("`%s` must name one column of `x`; \"%s\" names columns %s.",
           arg, value, paste(hit, collapse = " and "))
    }
    if (is.null(names)) {
      fail("`%s` must be a column number of `x` (1 to %d): `x` has no column names, so not \"%s\".",
           arg, n, value)
    }
    fail("`%s` must be a column of `x` (1 to %d or one of %s), not \"%s\".",
         arg, n, quoted(names), value)
  }
  if (!is_whole(value) || value < 1 || value > n) {
    fail("`%s` must be a column of `x` (1 to %d), not %s.", arg, n, describe(value))
  }
  as.integer(value)
}
