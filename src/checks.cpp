// The input checks of a posterior matrix as R sees them: the core's pass,
// its findings as one named double vector (positions may pass 2^31).
#include "kelvra.h"

#include "engine_checks.h"

namespace kelvra {

namespace {

// Reports what a pass over a posterior matrix found, alone or paired with the engine's result.
// When the engine's own first pass reads whole rows, a watcher collects the findings during it;
// otherwise a separate pass goes first and the engine runs only if the findings are not refused.
// Positions leave 1-based, so index 0 becomes 1 and 0 means nothing was found.
double position(core::index_t at) {
  return at == core::InputCheck::none ? 0.0 : static_cast<double>(at) + 1.0;
}

void require_threads(int threads) {
  if (threads == NA_INTEGER || threads < 1)
    throw std::invalid_argument("`threads` must be a whole number of at least 1, not " +
                                int_text(threads));
}

SEXP r_check(const core::InputCheck &c) {
  const char *names[] = {"nan",           "outside",       "infinite", "rows_off",
                         "first_row_off", "first_row_sum", "zeros"};
  const double values[] = {position(c.first_nan),       position(c.first_outside),
                           position(c.first_infinite),  static_cast<double>(c.rows_off),
                           position(c.first_row_off),   c.first_row_sum,
                           static_cast<double>(c.zeros)};
  const int count = sizeof values / sizeof values[0];
  // Both vectors stay protected through the loop because Rf_mkChar() allocates and may trigger a
  // collection. The result is returned unprotected, so a caller must store or protect it before
  // allocating again.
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

core::InputCheck checked(NumericMatrix P, int threads, const core::Poll &poll) {
  return core::check_posterior(P.begin(), P.nrow(), P.ncol(), thread_cap(threads), poll);
}

} // namespace

SEXP check_posterior(NumericMatrix P, int threads, const core::Poll &poll) {
  require_threads(threads);
  const core::InputCheck c = checked(P, threads, poll);
  return protected_r([&] { return r_check(c); });
}

SEXP engine_checked(NumericMatrix P, String omega, String lambda, String mode,
                    int threads, const core::Poll &poll) {
  require_threads(threads);
  const Methods m = resolve_methods(omega, lambda);
  core::CheckedRows watcher(P.begin(), P.nrow(), P.ncol());
  // A watcher is of use only if merge_sequence() shows it rows: with fewer than two columns it
  // returns before any pass, and criterion_table() takes no watcher.
  const bool inside = !(mode == String("matrix")) && P.ncol() >= 2 &&
                      core::reads_whole_rows(weight_of(m.omega), score_of(m.lambda));
  core::InputCheck found;
  Rcpp::RObject result;
  if (inside) {
    try {
      // An input_fault leaves result as NULL, while the findings are still taken from the watcher
      // below.
      result = engine(P, omega, lambda, mode, threads, poll, &watcher);
    } catch (const core::input_fault &) {
    }
    if (!watcher.complete())
      throw std::logic_error("the engine's first pass missed rows");
    found = watcher.found();
  } else {
    // the progress shown is the engine's: this pass is only interruptible
    const core::Poll interrupts = [](const core::Progress &) {
      Rcpp::checkUserInterrupt();
    };
    // An empty poll stays empty, so a caller that wants no checks gets none here either.
    found = checked(P, threads, poll ? interrupts : core::Poll());
    if (!core::refused(found)) result = engine(P, omega, lambda, mode, threads, poll);
  }
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, result);
    SET_VECTOR_ELT(out, 1, r_check(found));
    UNPROTECT(1);
    return out;
  });
}

} // namespace kelvra
