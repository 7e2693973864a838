// The suggestion rules for R: the core's elbow and cutoff rules on a
// hierarchy's merge criteria, as R objects.
#include "kelvra.h"

#include "core/suggest.h"

namespace kelvra {

namespace {

// The merged axis's counts, one per merge, or null for the clusters axis.
const double *joined_axis(const NumericVector &joined, core::index_t merges) {
  // An empty `joined` selects the clusters axis, so a merged axis with no counts cannot be told
  // from it.
  if (joined.size() == 0) return nullptr;
  // Extra counts pass; only a vector shorter than `merges` throws, before the core gets the
  // pointer.
  if (core::index_t(joined.size()) < merges)
    throw std::invalid_argument("`joined` must hold a count for each merge");
  // This points into R's own storage, so `joined` must outlive the core call that reads it.
  return joined.begin();
}

} // namespace

SEXP r_suggest_elbow(NumericVector criterion, core::index_t K, NumericVector joined) {
  // With K = 5, four criteria pass and three throw; a longer vector is accepted.
  if (core::index_t(criterion.size()) + 1 < K)
    throw std::invalid_argument("`criterion` must hold the K - 1 merges of K components");
  // K below 1 asks for zero counts, so K - 1 is never formed there.
  const core::Suggestion s =
      core::suggest_elbow(criterion.begin(), K, joined_axis(joined, K < 1 ? 0 : K - 1));
  return protected_r([&] {
    SEXP out = Rf_allocVector(INTSXP, 2);
    // A k of 0 reaches R as NA, while `first_bad` is passed on unchanged.
    INTEGER(out)[0] = s.k == 0 ? NA_INTEGER : int(s.k);
    INTEGER(out)[1] = int(s.first_bad);
    return out;
  });
}

SEXP r_suggest_cutoff(NumericVector criterion, core::index_t K, double cutoff) {
  if (core::index_t(criterion.size()) + 1 < K)
    throw std::invalid_argument("`criterion` must hold the K - 1 merges of K components");
  const int k = int(core::suggest_cutoff(criterion.begin(), K, cutoff));
  return protected_r([&] { return Rf_ScalarInteger(k); });
}

SEXP r_elbow_line(NumericVector criterion, core::index_t k0, NumericVector joined) {
  const core::index_t m = criterion.size();
  // Four merges allow k0 of 2, 3 or 4.
  if (m < 2 || k0 < 2 || k0 > m)
    throw std::invalid_argument("`k0` must be a break between 2 and " +
                                std::to_string(m) + " of at least two merges");
  const std::vector<double> line =
      core::elbow_line(criterion.begin(), m, k0, joined_axis(joined, m));
  return protected_r([&] {
    // Nothing allocates after this, so `out` needs no PROTECT.
    SEXP out = Rf_allocVector(REALSXP, line.size());
    std::copy(line.begin(), line.end(), REAL(out));
    return out;
  });
}

} // namespace kelvra
