// Prediction strength for R: a halving's two halves, their clusterings as
// R objects (1-based, NA for none), counted by the core.
#include "kelvra.h"

#include "r_convert.h"

#include "core/prediction.h"

namespace kelvra {

namespace {

// R's 1-based classes as the core's, NA for none.
std::vector<core::index_t> as_classes(SEXP x) {
  if (TYPEOF(x) != INTSXP) throw Rcpp::not_compatible("expecting integer classes");
  std::vector<core::index_t> out(Rf_xlength(x));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int c = INTEGER(x)[i];
    out[i] = c == NA_INTEGER || c < 1 ? core::no_class : core::index_t(c - 1);
  }
  return out;
}

// One half: list(component, first, second, theirs), its classes held in
// `component` and `theirs`.
core::HalfClusters as_half(SEXP half, core::index_t K,
                           std::vector<core::index_t> &component,
                           std::vector<core::index_t> &theirs) {
  if (TYPEOF(half) != VECSXP || Rf_xlength(half) != 4)
    throw Rcpp::not_compatible("expecting list(component, first, second, theirs)");
  component = as_classes(VECTOR_ELT(half, 0));
  theirs = as_classes(VECTOR_ELT(half, 3));
  if (K < 1 || theirs.size() != component.size() * (K - 1))
    throw std::invalid_argument("`theirs` must hold a class of each observation at each "
                                "k = 2..K");
  return core::HalfClusters{component.data(), theirs.data(), component.size(),
                            as_joins(VECTOR_ELT(half, 1), VECTOR_ELT(half, 2))};
}

} // namespace

SEXP r_halving_strengths(SEXP halves, core::index_t K) {
  if (TYPEOF(halves) != VECSXP || Rf_xlength(halves) != 2)
    throw Rcpp::not_compatible("expecting the two halves");
  std::vector<core::index_t> c1, t1, c2, t2;
  const core::HalfClusters a = as_half(VECTOR_ELT(halves, 0), K, c1, t1);
  const core::HalfClusters b = as_half(VECTOR_ELT(halves, 1), K, c2, t2);
  const std::vector<double> s = core::halving_strengths(a, b, K, r_naming());
  return protected_r([&] {
    SEXP out = Rf_allocVector(REALSXP, s.size());
    std::copy(s.begin(), s.end(), REAL(out));
    return out;
  });
}

} // namespace kelvra
