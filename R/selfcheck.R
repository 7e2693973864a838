#' Exact results on every build, and the check of this build
#'
#' kelvra's results are those of the plain definitions of its criteria, bit
#' for bit: every sum is taken in row order, every product is rounded before
#' it is added, and the IEEE 754 rules for signed zeros, NaN, infinities and
#' subnormal numbers hold. `kelvra_selfcheck()` checks that the installed
#' library computes so: it runs the library on small fixtures that
#' value-changing compiler flags change and compares every value with the
#' same arithmetic done by R. A quick form of the same check runs each time
#' the package is loaded; `full = TRUE` adds every weighting and score pair
#' to it.
#'
#' @section What is identical, and what is not:
#' The same posterior matrix gives identical results (every bit: NaN where
#' the definition gives NaN, and the sign of zero)
#' * for every `threads` value: each criterion is one row-order sum, whatever
#'   thread computes it;
#' * with GCC and with clang, at `-O2` and `-O3` and with `-march=native`
#'   (all built and tested in CI): the library switches off the contraction of products
#'   and sums into fused multiply-adds itself, so `-ffp-contract=fast` and
#'   FMA hardware change nothing;
#' * between `merge_hierarchy()`, `criterion_matrix()` and the plain
#'   definitions, which the test suite compares with `identical()`.
#'
#' Flags that license the compiler to change values are refused. The ones
#' the compiler announces (`-ffast-math`, `-Ofast`, `-ffinite-math-only`, x87
#' arithmetic) stop the build with a message that names them. The ones it
#' does not announce (`-fassociative-math`, `-freciprocal-math`,
#' `-fno-signed-zeros`, clang's `-fno-honor-nans`) are caught by the check
#' at load time, and the package then refuses to load, saying which setting
#' to remove from `CXX17FLAGS` in `~/.R/Makevars`.
#'
#' What is not promised: the payload bits of a NaN, which R does not
#' promise either; and identity across machines whose C libraries differ.
#' The logarithm comes from the system's math library, and another library
#' (another glibc version, macOS, Windows) may round `log()` differently in
#' the last bit; the results are then still the definition's, computed with
#' that machine's `log()`, as R's own `log()` is. Everything else is
#' IEEE 754 arithmetic, which is the same everywhere. A process whose
#' floating-point unit flushes subnormal numbers to zero (set by some other
#' library built with fast-math) changes R's own arithmetic as well as
#' kelvra's.
#'
#' @param full `FALSE` for the quick check run at load time; `TRUE` to add
#'   the criterion matrices of all 18 weighting and score pairs, the
#'   hierarchies they build (merging by sum and by product) and the nine
#'   weighting and score functions on rows with zeros, ties, NaN, Inf and
#'   subnormal values.
#' @return An object of class `kelvra_selfcheck`: a list with `checks`, a
#'   data frame with one row per comparison (`check`, what was computed;
#'   `values`, how many values were compared; `differing`, how many differ
#'   from R's arithmetic; `suspect`, the build setting that changes it), and
#'   `ok`, `TRUE` when no value differs. Its print method shows the
#'   comparisons.
#' @aliases kelvra_exactness
#' @examples
#' kelvra_selfcheck()
#' check <- kelvra_selfcheck(full = TRUE)
#' check$ok
#' head(check$checks)
#' @export
kelvra_selfcheck <- function(full = FALSE) {
  if (!is.logical(full) || length(full) != 1 || is.na(full)) {
    fail("`full` must be TRUE or FALSE, not %s.", describe(full))
  }
  checks <- keep_rng_state(quick_checks())
  if (full) checks <- rbind(checks, keep_rng_state(full_checks()))
  rownames(checks) <- NULL
  structure(list(checks = checks, full = full, ok = all(checks$differing == 0)),
            class = "kelvra_selfcheck")
}

#' @export
print.kelvra_selfcheck <- function(x, ...) {
  checks <- x$checks
  cat(sprintf("kelvra self-check (%s): %d comparisons of %d values with R's own arithmetic\n",
              if (x$full) "full" else "quick", nrow(checks), sum(checks$values)))
  if (x$ok) {
    cat("every value is identical, bit for bit\n")
  } else {
    bad <- checks[checks$differing > 0, ]
    cat(sprintf("%d values differ:\n", sum(bad$differing)))
    print(bad, row.names = FALSE)
    cat(sprintf("remove %s from CXX17FLAGS and reinstall kelvra\n", suspects(bad)))
  }
  invisible(x)
}

# The quick check at load time: refuses a build that does not compute as R.
.onLoad <- function(libname, pkgname) {
  fill_cutoffs()
  v <- keep_rng_state(quick_values())
  if (differing(v$got, v$want) == 0) return(invisible())
  checks <- quick_checks()
  stop(refusal(checks[checks$differing > 0, ]), call. = FALSE)
}

refusal <- function(bad) {
  paste0(
    "kelvra's results are defined bit for bit, and this build of its library ",
    "computes differently from R (", paste(unique(bad$check), collapse = "; "),
    "): it was compiled with value-changing floating-point flags. Remove ",
    suspects(bad), " from CXX17FLAGS in ~/.R/Makevars (or the file that ",
    "R_MAKEVARS_USER names) and reinstall kelvra."
  )
}

# The settings the probe names; a kernel that differs alone names them all.
suspects <- function(bad) {
  named <- bad$suspect[bad$suspect != value_flags]
  paste(unique(unlist(strsplit(if (length(named)) named else value_flags, ", "))),
        collapse = ", ")
}

value_flags <- "-fassociative-math, -freciprocal-math, -fno-signed-zeros, -ffinite-math-only"

# How many values differ: NaN matches NaN, and zeros must match in sign.
differing <- function(x, y) {
  x <- as.double(x)
  y <- as.double(y)
  if (length(x) != length(y)) return(max(length(x), length(y), 1L))
  nx <- is.na(x)
  ny <- is.na(y)
  same <- x == y & 1 / x == 1 / y
  either <- nx | ny
  same[either] <- (nx & ny)[either]
  sum(!same)
}

comparison <- function(check, got, want, suspect = value_flags) {
  data.frame(check = check, values = length(want), differing = differing(got, want),
             suspect = suspect, stringsAsFactors = FALSE)
}

# The nine row functions of the library by method name, and its engine.
row_entry <- list(
  score = list(
    entr = function(v, a, b) .Call("kelvra_lambda_entropy", v, a, b, PACKAGE = "kelvra"),
    demp = function(v, a, b) .Call("kelvra_lambda_demp", v, a, b, PACKAGE = "kelvra"),
    demp.mod = function(v, a, b) .Call("kelvra_lambda_dempMod", v, a, b, PACKAGE = "kelvra"),
    coda = function(v, a, b) .Call("kelvra_lambda_coda", v, a, b, PACKAGE = "kelvra"),
    coda.norm = function(v, a, b) .Call("kelvra_lambda_codaNorm", v, a, b, PACKAGE = "kelvra"),
    prop = function(v, a, b) .Call("kelvra_lambda_prop", v, a, b, PACKAGE = "kelvra")
  ),
  weight = list(
    cnst = function(v, a, b) .Call("kelvra_omega_const", v, a, b, PACKAGE = "kelvra"),
    prop = function(v, a, b) .Call("kelvra_omega_prop", v, a, b, PACKAGE = "kelvra"),
    dich = function(v, a, b) .Call("kelvra_omega_dich", v, a, b, PACKAGE = "kelvra")
  )
)

engine <- function(P, w, s, mode) .Call("kelvra_engine", P, w, s, mode, 1L, PACKAGE = "kelvra")

# ---- the quick check --------------------------------------------------------

# Operands of the arithmetic probe: quotients whose rounded reciprocal
# differs, a negative zero, a sum that loses the 1, NaN and Inf, and a sum
# whose order matters.
probe_input <- c(3, 7, 1, 3, 7, 10, -0, 1, 2^53, NaN, Inf, 1, 2^53, -2^53, 1, 1)

# One posterior row and a 5 x 3 posterior with what the flags change: the
# expanded coda.norm form, log of 0 next to a positive value, quotients,
# entropy sums, a subnormal value, negative zeros, NaN in a dominance test.
quick_row <- c(0.7, 0.3, 0, 0.1, 0.2, 5e-321)
quick_matrix <- rbind(c(0.7, 0.3, 0), c(0.2, 0.1, 0.7), c(0.6, 0.3, 0.1),
                      c(5e-321, 0.5, 0.5), c(-0, -0, 1))

# What the values of quick_values() are, in their order, and the build
# setting that changes each.
quick_layout <- data.frame(
  check = c(paste("arithmetic probe:", c(
    "quotients by a constant and by one divisor", "a negative zero plus zero",
    "(x + y) - y", "NaN tests and Inf - Inf", "a sum whose order matters", "zero times Inf")),
    "weighting and score functions of one row", "criterion matrix cnst/entr",
    "merge of two columns by sum"),
  values = c(5, 1, 1, 3, 1, 1, 6, 9, 5),
  suspect = c("-freciprocal-math", "-fno-signed-zeros", "-fassociative-math",
              "-ffinite-math-only, -fno-honor-nans, -fno-honor-infinities",
              "-fassociative-math", "-fno-signed-zeros, -ffinite-math-only",
              rep(value_flags, 3)),
  stringsAsFactors = FALSE
)

# The quick check: a few calls into the library and R's own arithmetic on
# the same operands, written out so that the check at load time takes
# microseconds. The values line up with quick_layout.
quick_values <- function() {
  x <- probe_input
  v <- quick_row
  P <- quick_matrix
  got <- c(
    .Call("kelvra_arithmetic_probe", x, PACKAGE = "kelvra"),
    .Call("kelvra_lambda_codaNorm", v, 0L, 1L, PACKAGE = "kelvra"),
    .Call("kelvra_lambda_codaNorm", v, 1L, 2L, PACKAGE = "kelvra"),
    .Call("kelvra_lambda_dempMod", v, 3L, 4L, PACKAGE = "kelvra"),
    .Call("kelvra_lambda_coda", v, 0L, 1L, PACKAGE = "kelvra"),
    .Call("kelvra_lambda_entropy", v, 5L, 1L, PACKAGE = "kelvra"),
    .Call("kelvra_omega_dich", c(0.2, NaN, 0.8), 2L, 0L, PACKAGE = "kelvra"),
    .Call("kelvra_engine", P, "cnst", "entr", "matrix", 1L, PACKAGE = "kelvra"),
    .Call("kelvra_mergeComponents", P, 0L, 1L, PACKAGE = "kelvra")[, 1]
  )
  la <- log(v[1:2])
  lb <- log(v[2:3])
  t <- la + la
  t <- t * lb
  t <- t - lb * lb
  xl <- log(c(v[6] + v[2], v[6], v[2])) * c(v[6] + v[2], v[6], v[2])
  want <- c(
    x[1:2] / 10, x[3:5] / x[6], x[7] + 0, (x[8] + x[9]) - x[9], is.nan(x[10]),
    isTRUE(x[10] == x[10]), x[11] - x[11],
    x[16] + (x[15] + (x[14] + (x[13] + (x[12] + 0)))), 0 * x[11],
    t - la * la, v[5] / (v[4] + v[5]), log(v[2] / v[1]), xl[1] - xl[2] - xl[3], 0,
    quick_criteria(P), P[, 1] + P[, 2]
  )
  list(got = got, want = want)
}

# reference_criteria(P, "cnst", "entr") for a posterior without NaN, in fewer
# steps: the weight of every row is 1, so the weight sum is n.
quick_criteria <- function(P) {
  K <- ncol(P)
  a <- rep(seq_len(K), times = K)
  b <- rep(seq_len(K), each = K)
  xlog <- function(x) ifelse(x == 0, 0, log(x) * x)
  xl <- xlog(P)
  t <- xlog(P[, a, drop = FALSE] + P[, b, drop = FALSE])
  t <- t - xl[, a, drop = FALSE]
  t <- t - xl[, b, drop = FALSE]
  s <- 0
  for (i in seq_len(nrow(P))) s <- t[i, ] + s
  s / nrow(P)
}

quick_checks <- function() {
  v <- quick_values()
  end <- cumsum(quick_layout$values)
  count <- function(j) {
    at <- (end[j] - quick_layout$values[j] + 1):end[j]
    differing(v$got[at], v$want[at])
  }
  cbind(quick_layout[c("check", "values")],
        differing = vapply(seq_along(end), count, 0),
        suspect = quick_layout$suspect, stringsAsFactors = FALSE)
}

# ---- the full check ----------------------------------------------------------

# Rows with ties, zeros, a subnormal value, a negative zero; and a second
# posterior with NaN and Inf.
full_fixtures <- list(
  plain = rbind(c(0.3, 0.7, 0, 0), c(0.25, 0.25, 0.25, 0.25), c(0.1, 0.2, 0.3, 0.4),
                c(5e-321, 0.5, 0.5, -0), c(0.6, 0.1, 0.2, 0.1), c(0.05, 0.05, 0.1, 0.8)),
  special = rbind(c(0.2, NaN, 0.8), c(0.5, 0.5, 0), c(Inf, 0.1, 0.2), c(0.4, 0.3, 0.3))
)

full_checks <- function() {
  out <- list()
  for (fx in names(full_fixtures)) {
    P <- full_fixtures[[fx]]
    for (i in seq_len(nrow(P))) out[[length(out) + 1]] <- row_checks(P[i, ], fx)
    for (w in weight_methods) for (s in score_methods) {
      out[[length(out) + 1]] <- comparison(
        sprintf("criterion matrix %s/%s (%s)", w, s, fx),
        engine(P, w, s, "matrix"), reference_criteria(P, w, s))
      if (fx == "plain") out[[length(out) + 1]] <- hierarchy_checks(P, w, s)
    }
  }
  do.call(rbind, out)
}

# The nine functions on one row, every ordered pair of its columns.
row_checks <- function(v, fixture) {
  K <- length(v)
  a <- rep(seq_len(K), times = K)
  b <- rep(seq_len(K), each = K)
  d <- reference_dominance(matrix(v, 1))[1, ]
  got <- want <- numeric(0)
  for (s in score_methods) {
    fn <- row_entry$score[[s]]
    got <- c(got, mapply(function(i, j) fn(v, i - 1L, j - 1L), a, b))
    want <- c(want, reference_score(s, v[a], v[b], d[b]))
  }
  for (w in weight_methods) {
    fn <- row_entry$weight[[w]]
    got <- c(got, vapply(seq_len(K), function(i) fn(v, i - 1L, 0L), 0))
    want <- c(want, reference_weight(w, v, d))
  }
  comparison(sprintf("weighting and score functions of a row (%s)", fixture), got, want)
}

hierarchy_checks <- function(P, w, s) {
  rbind(
    merge_comparison(sprintf("hierarchy %s/%s, merging by sum", w, s),
                     engine_merges(P, w, s, "sum"), reference_merges(P, w, s, FALSE)),
    merge_comparison(sprintf("hierarchy %s/%s, merging by product", w, s),
                     engine_merges(P, w, s, "product"), reference_merges(P, w, s, TRUE))
  )
}

merge_comparison <- function(check, got, want) {
  if (!is.list(got) || !is.list(want)) return(comparison(check, identical(got, want), TRUE))
  comparison(check, c(got$a, got$b, got$value), c(want$a, want$b, want$value))
}

# The engine's merges, or "no pair" where a level has no comparable pair.
engine_merges <- function(P, w, s, mode) {
  tryCatch(engine(P, w, s, mode), kelvra_no_pair = function(e) "no pair")
}
