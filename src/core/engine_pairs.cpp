// The pair kernels: for every weighting and score the steps that give the
// criteria of a pair from the column terms (engine_columns.cpp) and, for
// "dich" and "demp", from the rows each cluster dominates
// (engine_rows.cpp). The one place where the 18 methods become compiled
// instances, each with the policy the other passes follow; no kernel is
// made for a pairing that cannot use it.
#include "engine_workspace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra {
namespace core {
namespace detail {

namespace {

// The score from two values and, for the scores that cache them, their
// logs (read only then). With Logs the logs are the given log posterior's,
// and "coda" is their difference: the one log of the quotient the values
// would give, where the values may have underflowed.
template <Score S, bool Logs = false>
double score_of(double va, double vb, double la, double lb) {
  if constexpr (S == S_ENTR) return score_entr_cached(xlog(va + vb), la, lb);
  if constexpr (S == S_DEMP_MOD) return score_demp_mod(va, vb);
  if constexpr (S == S_CODA && Logs) return lb - la;
  if constexpr (S == S_CODA && !Logs) return score_coda(va, vb);
  if constexpr (S == S_CODA_NORM) return score_coda_norm_logs(la, lb);
  if constexpr (S == S_PROP) return vb;
  return 0.0;
}

template <Score S, bool Logs = false> constexpr bool cached_logs() {
  return S == S_ENTR || S == S_CODA_NORM || (Logs && S == S_CODA);
}

// A score from the given logs reads no value at all.
template <Score S, bool Logs> constexpr bool logs_only() {
  return Logs && (S == S_CODA || S == S_CODA_NORM);
}

// Whether a "dich" term reads the dominating cluster's value.
template <Score S, bool Logs> constexpr bool dich_values() {
  return S != S_CODA_NORM && S != S_PROP && !logs_only<S, Logs>();
}

// What the workspace's passes do for a method, besides its kernel.
template <Weight W, Score S, bool Logs> constexpr Policy policy_for() {
  Policy p{};
  p.given_logs = logs_only<S, Logs>();
  p.whole_rows = reads_row(W) || reads_row(S);
  p.logs = cached_logs<S, Logs>();
  p.xlogs = S == S_ENTR;
  // with given logs, "cnst" reads no value, so joined columns need none
  p.reads_values = !(logs_only<S, Logs>() && W == W_CNST);
  p.column_sum = W == W_PROP;
  p.unsafe_rows = W == W_DICH && S != S_DEMP;
  p.finite_at_zero = S == S_ENTR || S == S_PROP;
  p.nonfinite_rows = W == W_PROP && S == S_DEMP;
  p.counts_both = W == W_DICH && S == S_DEMP;
  p.sums_first = W == W_DICH;
  p.owner_values = W == W_DICH && S != S_DEMP && dich_values<S, Logs>();
  return p;
}

} // namespace

// acc[o - first] for every cluster o in [first, last): itself plus, in row
// order, the terms of the rows o dominates in block b, term(the lists'
// values, x's column, the lists' logs, x's logs, p, row), p the row's place
// in the lists and the row counted from the block's first. Four clusters'
// sums run side by side, so that their additions overlap instead of
// waiting one for another.
template <class Term>
void Workspace::block_sums(index_t x, const Block &b, double *acc, index_t first,
                           index_t last, Term term) const {
  const double *vx = cols[x].values + b.from, *lx = cols[x].log_values;
  if (lx) lx += b.from;
  const double *vl = b.values.data(), *ll = b.logs.data();
  const std::uint32_t *r = b.rows.data();
  const index_t *at = b.at.data();
  const auto tail = [&](index_t p, index_t end, double sum) {
    for (; p < end; ++p)
      sum = term(vl, vx, ll, lx, p, r[p]) + sum;
    return sum;
  };
  index_t o = first;
  for (; o + 4 <= last; o += 4) {
    const index_t f0 = at[o], f1 = at[o + 1], f2 = at[o + 2], f3 = at[o + 3];
    const index_t m =
        std::min(std::min(f1 - f0, f2 - f1), std::min(f3 - f2, at[o + 4] - f3));
    double s0 = acc[o - first], s1 = acc[o - first + 1], s2 = acc[o - first + 2],
           s3 = acc[o - first + 3];
    for (index_t q = 0; q < m; ++q) {
      s0 = term(vl, vx, ll, lx, f0 + q, r[f0 + q]) + s0;
      s1 = term(vl, vx, ll, lx, f1 + q, r[f1 + q]) + s1;
      s2 = term(vl, vx, ll, lx, f2 + q, r[f2 + q]) + s2;
      s3 = term(vl, vx, ll, lx, f3 + q, r[f3 + q]) + s3;
    }
    acc[o - first] = tail(f0 + m, f1, s0);
    acc[o - first + 1] = tail(f1 + m, f2, s1);
    acc[o - first + 2] = tail(f2 + m, f3, s2);
    acc[o - first + 3] = tail(f3 + m, at[o + 4], s3);
  }
  for (; o < last; ++o)
    acc[o - first] = tail(at[o], at[o + 1], acc[o - first]);
}

// acc[q] for each of the four columns x[q]: itself plus, in row order, the
// terms of the rows o dominates in block b, as block_sums() gives each. The
// four columns' sums run side by side, for an owner whose rows no other
// owner's sums can overlap with (one changed cluster that holds most rows).
template <class Term>
void Workspace::across_sums(const index_t *x, const Block &b, index_t o, double *acc,
                            Term term) const {
  const double *vx[4], *lx[4];
  for (int q = 0; q < 4; ++q) {
    vx[q] = cols[x[q]].values + b.from;
    lx[q] = cols[x[q]].log_values;
    if (lx[q]) lx[q] += b.from;
  }
  const double *vl = b.values.data(), *ll = b.logs.data();
  const std::uint32_t *r = b.rows.data();
  double s0 = acc[0], s1 = acc[1], s2 = acc[2], s3 = acc[3];
  for (index_t p = b.at[o]; p < b.at[o + 1]; ++p) {
    const index_t i = r[p];
    s0 = term(vl, vx[0], ll, lx[0], p, i) + s0;
    s1 = term(vl, vx[1], ll, lx[1], p, i) + s1;
    s2 = term(vl, vx[2], ll, lx[2], p, i) + s2;
    s3 = term(vl, vx[3], ll, lx[3], p, i) + s3;
  }
  acc[0] = s0;
  acc[1] = s1;
  acc[2] = s2;
  acc[3] = s3;
}

template <Score S, bool Logs>
double Workspace::score_at(const Column &A, const Column &B, index_t i) const {
  const bool logs = cached_logs<S, Logs>(), values = !logs_only<S, Logs>();
  return score_of<S, Logs>(values ? A.values[i] : 0.0, values ? B.values[i] : 0.0,
                           logs ? A.log_values[i] : 0.0, logs ? B.log_values[i] : 0.0);
}

template <Weight W> double Workspace::weight_sum(const Column &A) const {
  if (W != W_CNST) return A.sum;
  return weights ? weight_total : static_cast<double>(n);
}

// "cnst"/"prop" weights with a score of two columns: one pass over the
// rows gives both orders, sharing the terms of the two (xlog of the sum).
// Weighted, each order's term is multiplied by the row's weight.
template <Weight W, Score S, bool Logs, bool Weighted>
void Workspace::step_columns(index_t a, index_t b, index_t from, index_t to,
                             Acc &acc) const {
  const Column &A = cols[a], &B = cols[b];
  const double *u = weights;
  double sab = acc.ab, sba = acc.ba;
  for (index_t i = from; i < to; ++i) {
    // with given logs only a "prop" weight reads the values
    constexpr bool values = W == W_PROP || !logs_only<S, Logs>();
    const double va = values ? A.values[i] : 0.0, vb = values ? B.values[i] : 0.0;
    double tab, tba;
    if constexpr (S == S_ENTR) {
      const double xs = xlog(va + vb);
      tab = score_entr_cached(xs, A.log_values[i], B.log_values[i]);
      tba = score_entr_cached(xs, B.log_values[i], A.log_values[i]);
    } else {
      tab = score_at<S, Logs>(A, B, i);
      tba = score_at<S, Logs>(B, A, i);
    }
    // w = 1 makes w * s exactly s
    double pab = W == W_CNST ? tab : va * tab;
    double pba = W == W_CNST ? tba : vb * tba;
    if constexpr (Weighted) {
      pab = pab * u[i];
      pba = pba * u[i];
    }
    sab = pab + sab;
    sba = pba + sba;
  }
  acc.ab = sab;
  acc.ba = sba;
}

template <Weight W> void Workspace::finish_columns(index_t a, index_t b, const Acc &acc) {
  set(a, b, acc.ab / weight_sum<W>(cols[a]));
  set(b, a, acc.ba / weight_sum<W>(cols[b]));
}

// "dich" weight: only dominated rows carry weight 1; the others add a
// signed zero, which leaves the sum as it is, unless their score is not
// finite (0 * Inf = NaN), which only an unsafe value can produce.
namespace {

// A dominated row's term of "dich": from the lists' value and log at p and
// column x's at row i.
template <Score S, bool Logs> struct DichTerm {
  double operator()(const double *va, const double *vb, const double *la,
                    const double *lb, index_t p, index_t i) const {
    const bool values = dich_values<S, Logs>();
    const bool logs = cached_logs<S, Logs>();
    return score_of<S, Logs>(values ? va[p] : 0.0, logs_only<S, Logs>() ? 0.0 : vb[i],
                             logs ? la[p] : 0.0, logs ? lb[i] : 0.0);
  }
};

// A dominated row's term of "prop"/"demp": column x's value there.
struct DempTerm {
  double operator()(const double *, const double *vx, const double *, const double *,
                    index_t, index_t i) const {
    return vx[i];
  }
};

} // namespace

template <Score S, bool Logs>
void Workspace::sums_dich(index_t x, const Block &b, double *acc, index_t first,
                          index_t last) const {
  block_sums(x, b, acc, first, last, DichTerm<S, Logs>());
}

template <Score S, bool Logs>
void Workspace::across_dich(const index_t *x, const Block &b, index_t o,
                            double *acc) const {
  across_sums(x, b, o, acc, DichTerm<S, Logs>());
}

template <Score S, bool Logs>
double Workspace::dich_one(index_t a, index_t b, double s) const {
  const Column &A = cols[a], &B = cols[b];
  for (const std::vector<index_t> *rows : {&A.unsafe, &B.unsafe})
    for (index_t i : *rows)
      if (!holds_max(a, i) && !std::isfinite(score_at<S, Logs>(A, B, i)))
        return std::numeric_limits<double>::quiet_NaN();
  return s / static_cast<double>(A.dominant);
}

template <Score S, bool Logs>
void Workspace::finish_dich(index_t a, index_t b, const Acc &acc) {
  set(a, b, dich_one<S, Logs>(a, b, acc.ab));
  if (a != b) set(b, a, dich_one<S, Logs>(b, a, acc.ba));
}

// "demp" score: the score is 1 on rows b dominates and 0 elsewhere.
// "dich" counts the rows both dominate; "prop" sums a's values over the
// rows b dominates.
void Workspace::sums_demp(index_t x, const Block &b, double *acc, index_t first,
                          index_t last) const {
  block_sums(x, b, acc, first, last, DempTerm());
}

void Workspace::across_demp(const index_t *x, const Block &b, index_t o,
                            double *acc) const {
  across_sums(x, b, o, acc, DempTerm());
}

template <Weight W> double Workspace::demp_one(index_t a, index_t b, double s) const {
  const Column &A = cols[a], &B = cols[b];
  if constexpr (W == W_CNST) {
    return static_cast<double>(B.dominant) / static_cast<double>(n);
  } else if constexpr (W == W_DICH) {
    // a count: a dominates all of its own rows
    const index_t lo = std::min(a, b), hi = std::max(a, b);
    const auto found = both.find(lo * size() + hi);
    const index_t count = a == b ? A.dominant : found == both.end() ? 0 : found->second;
    return static_cast<double>(count) / static_cast<double>(A.dominant);
  } else {
    // "prop": w * 1 = w on dominated rows; w * 0 is a signed zero unless w
    // is not finite.
    for (index_t i : A.nonfinite)
      if (!holds_max(b, i)) return std::numeric_limits<double>::quiet_NaN();
    return s / A.sum;
  }
}

template <Weight W> void Workspace::finish_demp(index_t a, index_t b, const Acc &acc) {
  set(a, b, demp_one<W>(a, b, acc.ab));
  if (a != b) set(b, a, demp_one<W>(b, a, acc.ba));
}

// "demp" with "cnst" or "dich" weights is a count: no sums over rows. The
// given logs make kernels of their own for the two log-ratio scores, which
// then read no value; no other score reads them. Observation weights make
// kernels of their own for the methods that read no whole rows; the others
// are weighted elsewhere (engine_weighted.cpp), never here.
template <Weight W, Score S, bool Logs, bool Weighted>
Workspace::Kernel Workspace::kernel_for() {
  constexpr Policy policy = policy_for<W, S, Logs>();
  if constexpr (Logs && S != S_CODA && S != S_CODA_NORM)
    return kernel_for<W, S, false, Weighted>();
  else if constexpr (Weighted && (reads_row(W) || reads_row(S)))
    return kernel_for<W, S, Logs, false>();
  else if constexpr (S == S_DEMP)
    return Kernel{policy, nullptr, W == W_PROP ? &Workspace::sums_demp : nullptr,
                  &Workspace::finish_demp<W>,
                  W == W_PROP ? &Workspace::across_demp : nullptr};
  else if constexpr (W == W_DICH)
    return Kernel{policy, nullptr, &Workspace::sums_dich<S, Logs>,
                  &Workspace::finish_dich<S, Logs>, &Workspace::across_dich<S, Logs>};
  else
    return Kernel{policy, &Workspace::step_columns<W, S, Logs, Weighted>, nullptr,
                  &Workspace::finish_columns<W>};
}

template <bool Logs, bool Weighted> struct Workspace::Kernels {
  template <Weight W, Score S> struct Of {
    static Kernel get() { return kernel_for<W, S, Logs, Weighted>(); }
  };
};

void Workspace::pick_kernel(Weight w, Score s, bool given_logs, bool weighted) {
  const Kernel k = given_logs
                       ? (weighted ? select_method<Kernels<true, true>::Of>(w, s)
                                   : select_method<Kernels<true, false>::Of>(w, s))
                       : (weighted ? select_method<Kernels<false, true>::Of>(w, s)
                                   : select_method<Kernels<false, false>::Of>(w, s));
  policy = k.policy;
  step = k.step;
  sums = k.sums;
  finish = k.finish;
  across = k.across;
}

} // namespace detail
} // namespace core
} // namespace kelvra
