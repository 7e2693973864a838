// Merge selection: the criterion matrix on the posterior matrix's own
// storage.
#include "kelvra.h"

#include "core/engine.h"

#include <stdexcept>

namespace kelvra {

std::vector<double> criteria(NumericMatrix P, const MethodPair &m, int threads,
                             const core::Poll &poll, const double *logs,
                             const double *weights) {
  const core::index_t k = P.ncol();
  // The fixed interface's message for a table past 2^32 - 1 cells, as its
  // callers have always read it (the R door's own calls refuse such a k
  // before, with require_table()).
  if (k > core::largest_table)
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  std::vector<double> M;
  try {
    M.resize(k * k);
  } catch (const std::bad_alloc &) {
    throw core::out_of_memory(core::out_of_memory::TABLE, k,
                              double(k) * k * sizeof(double));
  }
  core::criterion_table(m.weight, m.score, P.begin(), P.nrow(), k, threads, M.data(),
                        poll, logs, weights);
  return M;
}

SEXP merge_step(NumericMatrix P, const MethodPair &m) {
  return r_matrix(criteria(P, m, 1).data(), P.ncol(), P.ncol());
}

SEXP r_matrix(const double *cells, core::index_t nrow, core::index_t ncol) {
  return protected_r([&] {
    SEXP out = Rf_allocMatrix(REALSXP, int(nrow), int(ncol));
    std::copy(cells, cells + nrow * ncol, REAL(out));
    return out;
  });
}

int live_workspaces() { return static_cast<int>(core::live_workspaces()); }

} // namespace kelvra
