// The levels of a hierarchy for R: the core's partitions, cuts, merged
// posteriors and classes as R objects, positions and clusters 1-based.
#include "kelvra.h"

#include "core/levels.h"

#include <algorithm>

namespace kelvra {

namespace {

// An R vector of the core's 0-based positions, 1-based (NA for none).
SEXP r_positions(const std::vector<core::index_t> &x) {
  return protected_r([&] {
    SEXP out = Rf_allocVector(INTSXP, x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      INTEGER(out)[i] = x[i] == core::no_class ? NA_INTEGER : int(x[i] + 1);
    return out;
  });
}

} // namespace

// A cluster that several levels hold is one R vector in all of them.
SEXP r_partitions(const core::Levels &levels, SEXPTYPE type, R_xlen_t size,
                  bool from_top) {
  const core::Partition &clusters = levels.clusters;
  SEXP made = PROTECT(Rf_allocVector(VECSXP, clusters.size()));
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    SEXP v = Rf_allocVector(type, clusters[c].size());
    SET_VECTOR_ELT(made, c, v);
    for (std::size_t r = 0; r < clusters[c].size(); ++r) {
      if (type == INTSXP)
        INTEGER(v)[r] = int(clusters[c][r] + 1);
      else
        REAL(v)[r] = double(clusters[c][r] + 1);
    }
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, size));
  for (R_xlen_t j = 0; j < R_xlen_t(levels.level.size()) && j < size; ++j) {
    const std::vector<core::index_t> &level = levels.level[j];
    SEXP l = Rf_allocVector(VECSXP, level.size());
    SET_VECTOR_ELT(out, from_top ? j : size - 1 - j, l);
    for (std::size_t c = 0; c < level.size(); ++c)
      SET_VECTOR_ELT(l, c, VECTOR_ELT(made, level[c]));
  }
  UNPROTECT(2);
  return out;
}

// levels[[k]] has k clusters; none for a level the record does not reach.
SEXP r_levels(const std::vector<core::Join> &merges, core::index_t K) {
  const core::Levels levels = core::levels_of(merges, K, r_naming());
  return protected_r([&] { return r_partitions(levels, INTSXP, K, false); });
}

SEXP r_cut(const std::vector<core::Join> &merges, core::index_t K, core::index_t k) {
  return r_positions(core::cut(merges, K, k, r_naming()));
}

SEXP r_merged_posterior(NumericMatrix P, const std::vector<core::Join> &merges,
                        core::index_t k) {
  const core::index_t n = P.nrow(), K = P.ncol();
  std::vector<double> out(n * std::min(k, K));
  core::merged_posterior(P.begin(), n, K, merges, k, r_naming(), out.data());
  return r_matrix(out.data(), n, k);
}

SEXP r_classify(NumericMatrix M) {
  return r_positions(core::classify(M.begin(), M.nrow(), M.ncol()));
}

SEXP r_joined_counts(NumericMatrix P, const std::vector<core::Join> &merges) {
  const std::vector<core::index_t> counts =
      core::joined_counts(P.begin(), P.nrow(), P.ncol(), merges, r_naming());
  return protected_r([&] {
    SEXP out = Rf_allocVector(REALSXP, counts.size());
    std::copy(counts.begin(), counts.end(), REAL(out));
    return out;
  });
}

} // namespace kelvra
