// Hierarchy builders: the merges from K clusters down to one, read off as
// partitions through the membership matrix.
#include "kelvra.h"

#include "core/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace kelvra {

namespace {

typedef std::vector<std::vector<int>> Partition; // 1-based component numbers

// Cluster membership of the K components, a K x k 0/1 matrix kept current
// by one product with each merge's 0/1 matrix; each level's partition is
// read off it.
class Membership {
public:
  explicit Membership(core::index_t K) : M(K, K, arma::fill::eye) {}

  Partition partition() const {
    Partition level(M.n_cols);
    for (core::index_t c = 0; c < M.n_cols; ++c)
      for (core::index_t r = 0; r < M.n_rows; ++r)
        if (M(r, c) == 1.0) level[c].push_back(static_cast<int>(r + 1));
    return level;
  }

  void merge(const core::Pair &p) {
    const core::index_t k = M.n_cols;
    const std::vector<core::index_t> to = core::merge_targets(k, p.a, p.b);
    arma::mat G(k, k - 1, arma::fill::zeros);
    for (core::index_t r = 0; r < k; ++r)
      G(r, to[r]) = 1.0;
    M = M * G;
  }

private:
  arma::mat M;
};

struct Hierarchy {
  std::vector<core::Pair> steps;
  std::vector<Partition> levels; // level K - j at j; empty without partitions
};

// After every merge: the membership update and the next level's partition
// (O(K k^2), which dominates for many components), then the one interrupt
// check of the merge. The engine entry returns the merges alone.
Hierarchy build(NumericMatrix P, const Methods &m, bool product, int threads,
                const core::Poll &poll, bool with_levels = true,
                core::RowWatcher *watcher = nullptr, const double *logs = nullptr) {
  Hierarchy h;
  Membership members(with_levels ? P.ncol() : 0);
  if (with_levels) h.levels.push_back(members.partition());
  const bool interruptible = static_cast<bool>(poll);
  h.steps = core::merge_sequence(
      weight_of(m.omega), score_of(m.lambda), P.begin(), P.nrow(), P.ncol(), product,
      threads, poll,
      [&](const core::Pair &p) {
        if (with_levels) {
          members.merge(p);
          h.levels.push_back(members.partition());
        }
        if (interruptible) r_check_interrupt();
      },
      watcher, logs);
  return h;
}

// The design builder's interrupt check, also inside its long first table.
void check_interrupt(const core::Progress &) { r_check_interrupt(); }

// R objects are made only here, after the numeric work, under unwind
// protection: an allocation failure in R then unwinds the C++ state too.
SEXP r_partition(const Partition &level, SEXPTYPE type) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, level.size()));
  for (std::size_t c = 0; c < level.size(); ++c) {
    const std::vector<int> &members = level[c];
    SEXP v = Rf_allocVector(type, members.size());
    SET_VECTOR_ELT(out, c, v);
    for (std::size_t r = 0; r < members.size(); ++r) {
      if (type == INTSXP)
        INTEGER(v)[r] = members[r];
      else
        REAL(v)[r] = members[r];
    }
  }
  UNPROTECT(1);
  return out;
}

// Made before any R allocation: no C++ exception may be thrown under
// unwind protection, whose frames are R's C code.
Partition all_in_one(core::index_t K) {
  Partition one(1);
  for (core::index_t r = 0; r < K; ++r)
    one[0].push_back(static_cast<int>(r + 1));
  return one;
}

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

List get_hierarchical_partition_cpp(NumericMatrix P, String omega, String lambda) {
  const core::index_t K = P.ncol();
  const Methods m = resolve_methods(omega, lambda);
  // No level can be stored for no component.
  if (K == 0) throw Rcpp::index_out_of_bounds("index out of bounds");
  const Hierarchy h = K == 1 ? Hierarchy() : build(P, m, false, 1, check_interrupt);
  const Partition one = all_in_one(K);
  return protected_r([&] {
    SEXP levels = PROTECT(Rf_allocVector(VECSXP, K));
    SEXP values = PROTECT(Rf_allocVector(REALSXP, K));
    double *v = REAL(values);
    // Merge value k - 1 belongs to the search among k clusters; the only
    // search for one component finds no pair.
    v[K - 1] = K == 1 ? core::no_pair().value : 0.0;
    for (core::index_t j = 0; j < h.steps.size(); ++j)
      v[K - 2 - j] = h.steps[j].value;
    for (core::index_t j = 0; j < h.levels.size(); ++j)
      SET_VECTOR_ELT(levels, K - j - 1, r_partition(h.levels[j], REALSXP));
    SET_VECTOR_ELT(levels, 0, r_partition(one, REALSXP));
    SEXP out = Rf_allocVector(VECSXP, 2);
    SET_VECTOR_ELT(out, 0, levels);
    SET_VECTOR_ELT(out, 1, values);
    UNPROTECT(2);
    return out;
  });
}

List get_hierarchical_partition_mult_fast(NumericMatrix P, String omega, String lambda) {
  const core::index_t K = P.ncol();
  const Methods m = resolve_methods(omega, lambda);
  const Hierarchy h = K < 2 ? Hierarchy() : build(P, m, true, 1, core::Poll());
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, K));
    for (core::index_t j = 0; j < h.levels.size(); ++j)
      SET_VECTOR_ELT(out, j, r_partition(h.levels[j], INTSXP));
    UNPROTECT(1);
    return out;
  });
}

SEXP engine(NumericMatrix P, String omega, String lambda, String mode, int threads,
            const core::Poll &poll, core::RowWatcher *watcher, const double *logs) {
  threads = threads_to_run(threads);
  const bool matrix = mode == String("matrix"), product = mode == String("product");
  if (!matrix && !product && !(mode == String("sum")))
    throw std::invalid_argument("`mode` must be \"matrix\", \"sum\" or \"product\"");
  const Methods m = resolve_methods(omega, lambda);
  const core::index_t K = P.ncol();
  if (matrix) {
    core::require_table(K, "x");
    const auto table = [&] {
      return criteria(P, m.omega, m.lambda, threads, poll, logs);
    };
    return r_matrix(within_memory(K, table));
  }
  const auto merges = [&] {
    return build(P, m, product, threads, poll, false, watcher, logs);
  };
  const Hierarchy h = within_memory(K, merges);
  return r_merges(h.steps);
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
