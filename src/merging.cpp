// Component merging: two columns of a posterior matrix joined into one, and
// the 0/1 matrix that describes the same merge as a linear map.
#include "kelvra.h"

#include "core/engine.h"

#include <algorithm>
#include <string>

namespace kelvra {

namespace {

// An R allocation that fails is an R error, a long jump: under unwind
// protection the C++ state of the call is unwound first.
NumericMatrix new_matrix(int nrow, int ncol, bool zero) {
  return NumericMatrix(protected_r([&] {
    SEXP m = Rf_allocMatrix(REALSXP, nrow, ncol);
    if (zero) std::fill(REAL(m), REAL(m) + Rf_xlength(m), 0.0);
    return m;
  }));
}

// Every merge needs two different columns of at least two: anything else
// would read or write outside the matrices.
void require_pair(int K, int a, int b) {
  if (K < 2)
    throw std::invalid_argument("the posterior matrix must have at least 2 columns "
                                "to merge two of them, not " +
                                int_text(K));
  for (const std::pair<const char *, int> &arg :
       {std::make_pair("a", a), std::make_pair("b", b)})
    if (arg.second == NA_INTEGER || arg.second < 0 || arg.second >= K)
      throw std::out_of_range(std::string("`") + arg.first +
                              "` must be a 0-based column index between 0 and " +
                              std::to_string(K - 1) + ", not " + int_text(arg.second));
  if (a == b)
    throw std::invalid_argument("`a` and `b` must be two different columns, not both " +
                                std::to_string(a));
}

} // namespace

NumericMatrix joined_columns(NumericMatrix P, int a, int b, bool product) {
  const core::index_t n = P.nrow();
  const int K = P.ncol();
  require_pair(K, a, b);
  const core::index_t lo = std::min(a, b), hi = std::max(a, b);
  NumericMatrix out = new_matrix(P.nrow(), K - 1, false);
  const double *p = P.begin();
  double *o = out.begin();
  // Column-major: every kept run of columns is one contiguous block.
  std::copy(p, p + lo * n, o);
  core::join_column(p + a * n, p + b * n, n, product, o + lo * n);
  std::copy(p + (lo + 1) * n, p + hi * n, o + (lo + 1) * n);
  std::copy(p + (hi + 1) * n, p + K * n, o + hi * n);
  return out;
}

NumericMatrix mergingMatrix(int K, int a, int b) {
  require_pair(K, a, b);
  const std::vector<core::index_t> to = core::merge_targets(K, a, b);
  NumericMatrix G = new_matrix(K, K - 1, true);
  for (core::index_t r = 0; r < to.size(); ++r)
    G(r, to[r]) = 1.0;
  return G;
}

} // namespace kelvra
