// sparsify() as R sees it: the core's sparsified columns as the slots of a
// dgCMatrix (0-based), with the bound table, once the C++ work is done.
#include "kelvra.h"

#include "core/sparsify.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace kelvra {

namespace {

SEXP r_ints(const std::vector<core::index_t> &x) {
  SEXP out = Rf_allocVector(INTSXP, x.size());
  std::copy(x.begin(), x.end(), INTEGER(out));
  return out;
}

SEXP r_doubles(const double *x, std::size_t n) {
  SEXP out = Rf_allocVector(REALSXP, n);
  std::copy(x, x + n, REAL(out));
  return out;
}

SEXP r_names(const char *const *names, int n) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
  for (int j = 0; j < n; ++j)
    SET_STRING_ELT(out, j, Rf_mkChar(names[j]));
  UNPROTECT(1);
  return out;
}

SEXP r_bound(const core::Sparsified &s) {
  using core::bound_scores;
  using core::bound_weights;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, bound_weights, bound_scores));
  for (int w = 0; w < bound_weights; ++w)
    for (int c = 0; c < bound_scores; ++c)
      REAL(out)[w + c * bound_weights] = s.bound[w][c];
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 0, r_names(core::bound_weight_names, bound_weights));
  SET_VECTOR_ELT(dimnames, 1, r_names(core::bound_score_names, bound_scores));
  Rf_setAttrib(out, R_DimNamesSymbol, dimnames);
  UNPROTECT(2);
  return out;
}

} // namespace

SEXP sparsify(NumericMatrix P, double below) {
  const core::Sparsified s = core::sparsify(&P[0], P.nrow(), P.ncol(), below);
  // a dgCMatrix counts its nonzeros in R integers
  if (s.values.size() > std::size_t(INT_MAX))
    throw std::invalid_argument(
        "`below` must leave at most 2147483647 values, as many as a dgCMatrix holds; it "
        "leaves " +
        std::to_string(s.values.size()) + ".");
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
    SET_VECTOR_ELT(out, 0, r_ints(s.column_start));
    SET_VECTOR_ELT(out, 1, r_ints(s.rows));
    SET_VECTOR_ELT(out, 2, r_doubles(s.values.data(), s.values.size()));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(s.removed));
    SET_VECTOR_ELT(out, 4, r_doubles(s.column_removed.data(), s.column_removed.size()));
    SET_VECTOR_ELT(out, 5, r_bound(s));
    UNPROTECT(1);
    return out;
  });
}

} // namespace kelvra
