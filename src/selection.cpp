// Merge selection: the pair criterion, the criterion matrix and the best
// pair search, on the posterior matrix's own storage.
#include "kelvra.h"

#include "core/engine.h"

namespace kelvra {

double confusion(NumericMatrix P, int a, int b, OmegaFn omega, LambdaFn lambda) {
  return core::criterion_plain(weight_of(omega), score_of(lambda), P.begin(), P.nrow(),
                               P.ncol(), a, b);
}

arma::mat criteria(NumericMatrix P, OmegaFn omega, LambdaFn lambda, int threads,
                   const core::Poll &poll, const double *logs) {
  const core::Weight w = weight_of(omega);
  const core::Score s = score_of(lambda);
  arma::mat M;
  try {
    M.set_size(P.ncol(), P.ncol());
  } catch (const std::bad_alloc &) {
    const double k = P.ncol();
    throw core::out_of_memory(core::out_of_memory::TABLE, P.ncol(),
                              k * k * sizeof(double));
  }
  core::criterion_table(w, s, P.begin(), P.nrow(), P.ncol(), threads, M.memptr(), poll,
                        logs);
  return M;
}

arma::mat _merge_step_(NumericMatrix P, OmegaFn omega, LambdaFn lambda) {
  return criteria(P, omega, lambda, 1);
}

arma::mat merge_step_cpp(NumericMatrix P, String omega, String lambda) {
  const Methods m = resolve_methods(omega, lambda);
  return _merge_step_(P, m.omega, m.lambda);
}

// Part of the library's fixed interface, though the hierarchy builders no
// longer call it: the engine's search of one level, which every merge of a
// hierarchy makes too.
List optimum(NumericMatrix P, OmegaFn omega, LambdaFn lambda) {
  const core::Pair p = core::best_pair(weight_of(omega), score_of(lambda), P.begin(),
                                       P.nrow(), P.ncol(), 1);
  return List::create(NumericVector::create(p.a, p.b), NumericVector::create(p.value));
}

SEXP r_matrix(const arma::mat &M) { return r_matrix(M.memptr(), M.n_rows, M.n_cols); }

SEXP r_matrix(const double *cells, core::index_t nrow, core::index_t ncol) {
  return protected_r([&] {
    SEXP out = Rf_allocMatrix(REALSXP, int(nrow), int(ncol));
    std::copy(cells, cells + nrow * ncol, REAL(out));
    return out;
  });
}

int live_workspaces() { return static_cast<int>(core::live_workspaces()); }

} // namespace kelvra
