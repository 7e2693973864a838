// The engine on a sparse posterior matrix (the Matrix package's dgCMatrix
// slots), read in place: the input checks first, then the criterion matrix
// or the merges, as list(result, checks) like the dense checked call.
#include "kelvra.h"

#include "core/sparse_engine.h"

#include <new>
#include <stdexcept>

namespace kelvra {

namespace {

// The checks as the dense call reports them, and the first negative value's
// 1-based column-major position (0 for none).
SEXP r_sparse_check(const core::SparseCheck &c) {
  SEXP found = PROTECT(r_check(c.found));
  SEXP negative = PROTECT(Rf_ScalarReal(
      c.first_negative == core::InputCheck::none ? 0.0 : double(c.first_negative) + 1.0));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, found);
  SET_VECTOR_ELT(out, 1, negative);
  UNPROTECT(3);
  return out;
}

} // namespace

SEXP sparse_engine(const core::SparseColumns<int> &P, String omega, String lambda,
                   String mode, const core::Poll &poll) {
  const bool matrix = mode == String("matrix"), product = mode == String("product");
  if (!matrix && !product && !(mode == String("sum")))
    throw std::invalid_argument("`mode` must be \"matrix\", \"sum\" or \"product\"");
  const MethodPair m = methods_named(omega, lambda);
  const core::SparseCheck found = core::check_sparse(P);
  Rcpp::RObject result;
  // a failed allocation says what did not fit, as the dense path does
  if (!core::refused(found)) {
    try {
      if (matrix) {
        core::require_table(P.k, "x");
        std::vector<double> cells(P.k * P.k);
        core::sparse_criterion_table(m.weight, m.score, P, cells.data(), poll);
        result = r_matrix(cells.data(), P.k, P.k);
      } else {
        result = r_merges(core::sparse_merge_sequence(m.weight, m.score, P, product, poll,
                                                      [](const core::Pair &) {}));
      }
    } catch (const std::bad_alloc &e) {
      throw std::runtime_error(core::memory_message(P.k, e));
    }
  }
  return protected_r([&] {
    SEXP checks = PROTECT(r_sparse_check(found));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, result);
    SET_VECTOR_ELT(out, 1, checks);
    UNPROTECT(2);
    return out;
  });
}

} // namespace kelvra
