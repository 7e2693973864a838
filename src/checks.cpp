// The input checks of a posterior matrix as R sees them: the core's pass,
// its findings as one named double vector (positions may pass 2^31).
#include "kelvra.h"

#include "engine_checks.h"

namespace kelvra {

namespace {

double position(core::index_t at) {
  return at == core::InputCheck::none ? 0.0 : static_cast<double>(at) + 1.0;
}

} // namespace

SEXP check_posterior(NumericMatrix P, int threads, const core::Poll &poll) {
  if (threads == NA_INTEGER || threads < 1)
    throw std::invalid_argument("`threads` must be a whole number of at least 1, not " +
                                int_text(threads));
  const core::InputCheck c =
      core::check_posterior(P.begin(), P.nrow(), P.ncol(), thread_cap(threads), poll);
  const char *names[] = {"nan",           "outside",       "infinite", "rows_off",
                         "first_row_off", "first_row_sum", "zeros"};
  const double values[] = {position(c.first_nan),       position(c.first_outside),
                           position(c.first_infinite),  static_cast<double>(c.rows_off),
                           position(c.first_row_off),   c.first_row_sum,
                           static_cast<double>(c.zeros)};
  return protected_r([&] {
    const int count = sizeof values / sizeof values[0];
    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, count));
    for (int j = 0; j < count; ++j) {
      REAL(out)[j] = values[j];
      SET_STRING_ELT(nm, j, Rf_mkChar(names[j]));
    }
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
  });
}

} // namespace kelvra
