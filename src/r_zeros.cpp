// replace_zeros() as R sees it: the core's replacement on a copy of the
// values, then an R matrix with P's attributes once the C++ work is done.
#include "kelvra.h"

#include "core/zeros.h"

#include <algorithm>
#include <vector>

namespace kelvra {

SEXP replace_zeros(NumericMatrix P, SEXP delta) {
  const core::index_t n = P.nrow(), k = P.ncol();
  const core::Naming name{"x", 1};
  std::vector<double> values(P.begin(), P.end());
  const double d = Rf_isNull(delta) ? core::default_delta(values.data(), n, k, name)
                                    : Rf_asReal(delta);
  core::replace_zeros(values.data(), n, k, d, name);
  return protected_r([&] {
    SEXP out = Rf_duplicate(P);
    std::copy(values.begin(), values.end(), REAL(out));
    return out;
  });
}

} // namespace kelvra
