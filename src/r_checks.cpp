// The input checks of a posterior matrix as R sees them: the core's pass,
// its findings as one named double vector (positions may pass 2^31).
#include "kelvra.h"

#include "core/input_checks.h"

namespace kelvra {

namespace {

double position(core::index_t at) {
  return at == core::InputCheck::none ? 0.0 : static_cast<double>(at) + 1.0;
}

} // namespace

SEXP r_check(const core::InputCheck &c) {
  const char *names[] = {"nan",           "outside",       "infinite", "rows_off",
                         "first_row_off", "first_row_sum", "zeros",    "subnormals"};
  const double values[] = {
      position(c.first_nan),        position(c.first_outside),
      position(c.first_infinite),   static_cast<double>(c.rows_off),
      position(c.first_row_off),    c.first_row_sum,
      static_cast<double>(c.zeros), static_cast<double>(c.subnormals)};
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
}

SEXP check_posterior(NumericMatrix P, int threads, const core::Poll &poll) {
  const core::InputCheck c =
      core::check_posterior(P.begin(), P.nrow(), P.ncol(), threads_to_run(threads), poll);
  return protected_r([&] { return r_check(c); });
}

// The 1-based columns whose mass is below min_mass, as an integer vector.
SEXP light_columns(NumericMatrix P, double min_mass) {
  const std::vector<core::index_t> light =
      core::light_columns(P.begin(), P.nrow(), P.ncol(), min_mass);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, R_xlen_t(light.size())));
    for (std::size_t j = 0; j < light.size(); ++j)
      INTEGER(out)[j] = int(light[j]) + 1;
    UNPROTECT(1);
    return out;
  });
}

SEXP engine_checked(NumericMatrix P, String omega, String lambda, String mode,
                    int threads, const core::Poll &poll, const double *logs,
                    const double *weights) {
  threads = threads_to_run(threads);
  const MethodPair m = methods_named(omega, lambda);
  const bool inside =
      !(mode == String("matrix")) && core::checks_inside(m.weight, m.score, P.ncol());
  // the progress shown is the engine's: a pass of its own is only interruptible
  const core::Poll interrupts = [](const core::Progress &) { r_check_interrupt(); };
  Rcpp::RObject result;
  const core::InputCheck found = core::checked_merge(
      P.begin(), P.nrow(), P.ncol(), inside, threads, poll ? interrupts : core::Poll(),
      [&](core::RowWatcher *watcher) {
        result = engine(P, omega, lambda, mode, threads, poll, watcher, logs, weights);
      });
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, result);
    SET_VECTOR_ELT(out, 1, r_check(found));
    UNPROTECT(1);
    return out;
  });
}

} // namespace kelvra
