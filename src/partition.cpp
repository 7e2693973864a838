// Hierarchy builders: the merges from K clusters down to one, read off as
// partitions through the membership matrix.
#include "kelvra.h"

#include "engine.h"

#include <string>

namespace kelvra {

namespace {

typedef std::vector<std::vector<int>> Partition;  // 1-based component numbers

// The partition of every level from K down to 2 clusters (element j holds
// level K - j), kept current by one product with the merge's 0/1 matrix.
std::vector<Partition> partitions(core::index_t K, const std::vector<core::Pair>& steps) {
  std::vector<Partition> levels;
  arma::mat M(K, K, arma::fill::eye);
  for (core::index_t j = 0; j < steps.size(); ++j) {
    const core::index_t k = K - j;
    Partition level(k);
    for (core::index_t c = 0; c < k; ++c)
      for (core::index_t r = 0; r < K; ++r)
        if (M(r, c) == 1.0) level[c].push_back(static_cast<int>(r + 1));
    levels.push_back(level);
    if (k == 2) break;
    const std::vector<core::index_t> to = core::merge_targets(k, steps[j].a, steps[j].b);
    arma::mat G(k, k - 1, arma::fill::zeros);
    for (core::index_t r = 0; r < k; ++r) G(r, to[r]) = 1.0;
    M = M * G;
  }
  return levels;
}

struct Hierarchy {
  std::vector<core::Pair> steps;
  std::vector<Partition> levels;
};

Hierarchy build(NumericMatrix P, const Methods& m, bool product, int threads,
                bool interruptible) {
  Hierarchy h;
  h.steps = core::merge_sequence(weight_of(m.omega), score_of(m.lambda), P.begin(),
                                 P.nrow(), P.ncol(), product, threads, [=] {
                                   if (interruptible) Rcpp::checkUserInterrupt();
                                 });
  h.levels = partitions(P.ncol(), h.steps);
  return h;
}

// R objects are made only here, after the numeric work, under unwind
// protection: an allocation failure in R then unwinds the C++ state too.
SEXP r_partition(const Partition& level, SEXPTYPE type) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, level.size()));
  for (std::size_t c = 0; c < level.size(); ++c) {
    const std::vector<int>& members = level[c];
    SEXP v = Rf_allocVector(type, members.size());
    SET_VECTOR_ELT(out, c, v);
    for (std::size_t r = 0; r < members.size(); ++r) {
      if (type == INTSXP)
        INTEGER(v)[r] = members[r];
      else
        REAL(v)[r] = members[r];
    }
  }
  UNPROTECT(1);
  return out;
}

SEXP r_all_in_one(core::index_t K) {
  Partition one(1);
  for (core::index_t r = 0; r < K; ++r) one[0].push_back(static_cast<int>(r + 1));
  return r_partition(one, REALSXP);
}

} // namespace

List get_hierarchical_partition_cpp(NumericMatrix P, String omega, String lambda) {
  const core::index_t K = P.ncol();
  const Methods m = resolve_methods(omega, lambda);
  // No level can be stored for no component.
  if (K == 0) throw Rcpp::index_out_of_bounds("index out of bounds");
  const Hierarchy h = K == 1 ? Hierarchy() : build(P, m, false, 1, true);
  return protected_r([&] {
    SEXP levels = PROTECT(Rf_allocVector(VECSXP, K));
    SEXP values = PROTECT(Rf_allocVector(REALSXP, K));
    double* v = REAL(values);
    // Merge value k - 1 belongs to the search among k clusters; the only
    // search for one component finds no pair.
    v[K - 1] = K == 1 ? core::no_pair().value : 0.0;
    for (core::index_t j = 0; j < h.steps.size(); ++j) v[K - 2 - j] = h.steps[j].value;
    for (core::index_t j = 0; j < h.levels.size(); ++j)
      SET_VECTOR_ELT(levels, K - j - 1, r_partition(h.levels[j], REALSXP));
    SET_VECTOR_ELT(levels, 0, r_all_in_one(K));
    SEXP out = Rf_allocVector(VECSXP, 2);
    SET_VECTOR_ELT(out, 0, levels);
    SET_VECTOR_ELT(out, 1, values);
    UNPROTECT(2);
    return out;
  });
}

List get_hierarchical_partition_mult_fast(NumericMatrix P, String omega, String lambda) {
  const core::index_t K = P.ncol();
  const Methods m = resolve_methods(omega, lambda);
  const Hierarchy h = K < 2 ? Hierarchy() : build(P, m, true, 1, false);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, K));
    for (core::index_t j = 0; j < h.levels.size(); ++j)
      SET_VECTOR_ELT(out, j, r_partition(h.levels[j], INTSXP));
    UNPROTECT(1);
    return out;
  });
}

SEXP engine(NumericMatrix P, String omega, String lambda, String mode, int threads) {
  if (threads == NA_INTEGER || threads < 1)
    throw std::invalid_argument("`threads` must be a whole number of at least 1, not " +
                                (threads == NA_INTEGER ? std::string("NA")
                                                       : std::to_string(threads)));
  const bool matrix = mode == String("matrix"), product = mode == String("product");
  if (!matrix && !product && !(mode == String("sum")))
    throw std::invalid_argument("`mode` must be \"matrix\", \"sum\" or \"product\"");
  const Methods m = resolve_methods(omega, lambda);
  if (matrix) return r_matrix(criteria(P, m.omega, m.lambda, threads));
  const Hierarchy h = build(P, m, product, threads, true);
  return protected_r([&] {
    const R_xlen_t n = h.steps.size();
    SEXP a = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP b = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP value = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t j = 0; j < n; ++j) {
      INTEGER(a)[j] = static_cast<int>(h.steps[j].a);
      INTEGER(b)[j] = static_cast<int>(h.steps[j].b);
      REAL(value)[j] = h.steps[j].value;
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, a);
    SET_VECTOR_ELT(out, 1, b);
    SET_VECTOR_ELT(out, 2, value);
    SEXP names = Rf_allocVector(STRSXP, 3);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("a"));
    SET_STRING_ELT(names, 1, Rf_mkChar("b"));
    SET_STRING_ELT(names, 2, Rf_mkChar("value"));
    UNPROTECT(4);
    return out;
  });
}

} // namespace kelvra
