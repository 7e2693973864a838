// Hierarchy builders: the merges from K clusters down to one by the engine,
// their partitions read off the merge record by the core's levels.
#include "kelvra.h"

#include "core/engine.h"
#include "core/levels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

namespace kelvra {

namespace {

// The merges of P's columns; with a poll, an interrupt check after every
// merge too.
std::vector<core::Pair> merges_of(NumericMatrix P, const MethodPair &m, bool product,
                                  int threads, const core::Poll &poll,
                                  core::RowWatcher *watcher = nullptr,
                                  const double *logs = nullptr,
                                  const double *weights = nullptr) {
  const bool interruptible = static_cast<bool>(poll);
  return core::merge_sequence(
      m.weight, m.score, P.begin(), P.nrow(), P.ncol(), product, threads, poll,
      [&](const core::Pair &) {
        if (interruptible) r_check_interrupt();
      },
      watcher, logs, weights);
}

// The levels from K clusters down to 2: every step but the last search,
// at two clusters, is a merge.
core::Levels levels_to_two(const std::vector<core::Pair> &steps, core::index_t K) {
  std::vector<core::Join> joins;
  for (std::size_t j = 0; j + 1 < steps.size(); ++j)
    joins.push_back(core::Join{core::index_t(steps[j].a), core::index_t(steps[j].b)});
  return core::levels_of(joins, K, r_naming());
}

// The design builder's interrupt check, also inside its long first table.
void check_interrupt(const core::Progress &) { r_check_interrupt(); }

// A failed allocation tells the R user what did not fit (the K x K table
// of criteria or one column of the posterior's length), not "std::bad_alloc".
template <class Work> auto within_memory(core::index_t K, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc &e) {
    throw std::runtime_error(core::memory_message(K, e));
  }
}

} // namespace

int threads_to_run(int threads) {
  const double value = threads == NA_INTEGER ? NAN : double(threads);
  return core::thread_cap(
      int(core::checked_count(value, r_count_rule(), int_text(threads), 1)));
}

SEXP sum_hierarchy(NumericMatrix P, const MethodPair &m) {
  const core::index_t K = P.ncol();
  // No level can be stored for no component.
  if (K == 0) throw Rcpp::index_out_of_bounds("index out of bounds");
  const std::vector<core::Pair> steps = merges_of(P, m, false, 1, check_interrupt);
  core::Levels levels = levels_to_two(steps, K);
  // the last level holds every component, whatever the last search found
  if (K >= 2) {
    std::vector<core::index_t> all(K);
    for (core::index_t c = 0; c < K; ++c)
      all[c] = c;
    levels.clusters.push_back(all);
    levels.level.push_back({levels.clusters.size() - 1});
  }
  return protected_r([&] {
    SEXP values = PROTECT(Rf_allocVector(REALSXP, K));
    double *v = REAL(values);
    // Merge value k - 1 belongs to the search among k clusters; the only
    // search for one component finds no pair.
    v[K - 1] = K == 1 ? core::no_pair().value : 0.0;
    for (core::index_t j = 0; j < steps.size(); ++j)
      v[K - 2 - j] = steps[j].value;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, r_partitions(levels, REALSXP, K, false));
    SET_VECTOR_ELT(out, 1, values);
    UNPROTECT(2);
    return out;
  });
}

SEXP product_levels(NumericMatrix P, const MethodPair &m) {
  const core::index_t K = P.ncol();
  const core::Levels levels =
      K < 2 ? core::Levels() : levels_to_two(merges_of(P, m, true, 1, core::Poll()), K);
  return protected_r([&] { return r_partitions(levels, INTSXP, K, true); });
}

SEXP engine(NumericMatrix P, String omega, String lambda, String mode, int threads,
            const core::Poll &poll, core::RowWatcher *watcher, const double *logs,
            const double *weights) {
  threads = threads_to_run(threads);
  const bool matrix = mode == String("matrix"), product = mode == String("product");
  if (!matrix && !product && !(mode == String("sum")))
    throw std::invalid_argument("`mode` must be \"matrix\", \"sum\" or \"product\"");
  const MethodPair m = methods_named(omega, lambda);
  const core::index_t K = P.ncol();
  if (matrix) {
    core::require_table(K, "x");
    const auto table = [&] { return criteria(P, m, threads, poll, logs, weights); };
    return r_matrix(within_memory(K, table).data(), K, K);
  }
  const auto merges = [&] {
    return merges_of(P, m, product, threads, poll, watcher, logs, weights);
  };
  return r_merges(within_memory(K, merges));
}

SEXP r_merges(const std::vector<core::Pair> &steps) {
  return protected_r([&] {
    const R_xlen_t n = steps.size();
    SEXP a = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP b = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP value = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t j = 0; j < n; ++j) {
      INTEGER(a)[j] = static_cast<int>(steps[j].a);
      INTEGER(b)[j] = static_cast<int>(steps[j].b);
      REAL(value)[j] = steps[j].value;
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, a);
    SET_VECTOR_ELT(out, 1, b);
    SET_VECTOR_ELT(out, 2, value);
    SEXP names = Rf_allocVector(STRSXP, 3);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("a"));
    SET_STRING_ELT(names, 1, Rf_mkChar("b"));
    SET_STRING_ELT(names, 2, Rf_mkChar("value"));
    UNPROTECT(4);
    return out;
  });
}

} // namespace kelvra
