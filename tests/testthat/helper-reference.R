# Plain R reference of the library's definitions: slow, one operation at a
# time, in the order the results are defined by. Indices are 0-based as in
# the library.

call_entry <- function(name, ...) {
  .Call(paste0("kelvra_", name), ..., PACKAGE = "kelvra")
}

ref_xlog <- function(x) if (isTRUE(x == 0)) 0 else suppressWarnings(log(x)) * x

ref_dominates <- function(v, c) {
  x <- v[c + 1]
  for (j in seq_along(v)) if (!isTRUE(x >= v[j])) return(0)
  1
}

ref_log <- function(x) suppressWarnings(log(x))

ref_functions <- list(
  omega_const = function(v, a, b) 1,
  omega_prop = function(v, a, b) v[a + 1],
  omega_dich = function(v, a, b) ref_dominates(v, a),
  lambda_prop = function(v, a, b) v[b + 1],
  lambda_entropy = function(v, a, b) {
    va <- v[a + 1]
    vb <- v[b + 1]
    s <- va + vb
    t <- ref_xlog(s)
    t <- t - ref_xlog(va)
    t - ref_xlog(vb)
  },
  lambda_demp = function(v, a, b) ref_dominates(v, b),
  lambda_dempMod = function(v, a, b) {
    s <- v[a + 1] + v[b + 1]
    v[b + 1] / s
  },
  lambda_coda = function(v, a, b) ref_log(v[b + 1] / v[a + 1]),
  lambda_codaNorm = function(v, a, b) {
    la <- ref_log(v[a + 1])
    lb <- ref_log(v[b + 1])
    t <- la + la
    t <- t * lb
    t <- t - lb * lb
    t - la * la
  }
)

# Method names as the R caller gives them, with the reference functions.
ref_weights <- list(
  cnst = ref_functions$omega_const,
  prop = ref_functions$omega_prop,
  dich = ref_functions$omega_dich
)
ref_scores <- list(
  entr = ref_functions$lambda_entropy,
  demp = ref_functions$lambda_demp,
  demp.mod = ref_functions$lambda_dempMod,
  coda = ref_functions$lambda_coda,
  coda.norm = ref_functions$lambda_codaNorm,
  prop = ref_functions$lambda_prop
)
method_pairs <- expand.grid(
  weight = names(ref_weights), score = names(ref_scores),
  stringsAsFactors = FALSE
)
