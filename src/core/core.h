// R-free numeric core: the weighting and score functions as plain arithmetic
// on doubles, shared by the R-facing functions and the pair engine.
//
// Every value below is defined by a fixed sequence of separately rounded
// IEEE operations; results are compared bit for bit, so nothing here may be
// reordered, fused or "simplified".
#ifndef KELVRA_CORE_H
#define KELVRA_CORE_H

#include "fp_contract.h"

#include <cmath>
#include <cstddef>

namespace kelvra {
namespace core {

typedef std::size_t index_t;

enum Weight { W_CNST, W_PROP, W_DICH };
enum Score { S_ENTR, S_DEMP, S_DEMP_MOD, S_CODA, S_CODA_NORM, S_PROP };

// True for the two methods whose value depends on the whole row.
constexpr bool reads_row(Weight w) { return w == W_DICH; }
constexpr bool reads_row(Score s) { return s == S_DEMP; }

// x log x with xlog(+-0) = +0; NaN, negative and infinite x follow IEEE.
inline double xlog(double x) {
  if (x == 0) return 0.0;
  return std::log(x) * x;
}

// A row of a column-major n x k matrix seen through its first element.
struct StridedRow {
  const double *first;
  index_t stride;
  index_t length;
  double operator[](index_t j) const { return first[j * stride]; }
  index_t size() const { return length; }
};

// 1 when row[c] >= row[j] for every j, scanning from 0 and stopping at the
// first failed (ordered) comparison, so any NaN in the row gives 0.
template <class Row> double dominates(const Row &row, index_t c) {
  const double x = row[c];
  for (index_t j = 0; j < row.size(); ++j)
    if (!(x >= row[j])) return 0.0;
  return 1.0;
}

inline double score_entr(double va, double vb) {
  const double s = va + vb;
  double t = xlog(s);
  t = t - xlog(va);
  t = t - xlog(vb);
  return t;
}

// The same value from xlog terms already computed for the two columns.
inline double score_entr_cached(double xs, double xa, double xb) {
  double t = xs;
  t = t - xa;
  t = t - xb;
  return t;
}

inline double score_demp_mod(double va, double vb) {
  const double s = va + vb;
  return vb / s;
}

// One logarithm of the quotient, never a difference of two logarithms.
inline double score_coda(double va, double vb) {
  const double q = vb / va;
  return std::log(q);
}

// -(la - lb)^2 in its expanded form, which differs in rounding and at the
// infinities from the squared difference.
inline double score_coda_norm_logs(double la, double lb) {
  double t = la + la;
  t = t * lb;
  t = t - lb * lb;
  t = t - la * la;
  return t;
}

inline double score_coda_norm(double va, double vb) {
  const double la = std::log(va);
  const double lb = std::log(vb);
  return score_coda_norm_logs(la, lb);
}

// The joined column of a merge: pa[i] + pb[i] (sum) or pa[i] * pb[i]
// (product), a first, as every merge of two columns computes it. O(n).
inline void join_column(const double *pa, const double *pb, index_t n, bool product,
                        double *out) {
  if (product)
    for (index_t i = 0; i < n; ++i)
      out[i] = pa[i] * pb[i];
  else
    for (index_t i = 0; i < n; ++i)
      out[i] = pa[i] + pb[i];
}

// log(exp(la) + exp(lb)) as max + log1p(exp(min - max)), symmetric to the
// bit; two infinities of one sign give that infinity (log(0 + 0) = -Inf)
// and a NaN gives NaN. The calls that cannot change a bit are skipped:
// below -750 exp() is 0 and log1p(0) is 0; below -38 exp() is under 2^-54,
// where log1p(x) is x.
inline double log_sum(double la, double lb) {
  const double hi = la > lb ? la : lb, lo = la > lb ? lb : la;
  if (hi == lo && std::isinf(hi)) return hi;
  const double d = lo - hi;
  if (d < -750.0) return hi + 0.0;
  if (d < -38.0) return hi + std::exp(d);
  return hi + std::log1p(std::exp(d));
}

// The joined log column of a merge: log_sum(la[i], lb[i]) (sum) or
// la[i] + lb[i] (product), the logs of join_column's values. out may be la.
// O(n).
inline void join_log_column(const double *la, const double *lb, index_t n, bool product,
                            double *out) {
  if (product)
    for (index_t i = 0; i < n; ++i)
      out[i] = la[i] + lb[i];
  else
    for (index_t i = 0; i < n; ++i)
      out[i] = log_sum(la[i], lb[i]);
}

// Weight of a row for the pair (a, b); va = row[a].
template <class Row> double weight_value(Weight w, const Row &row, index_t a) {
  switch (w) {
  case W_CNST: return 1.0;
  case W_PROP: return row[a];
  case W_DICH: return dominates(row, a);
  }
  return 0.0;
}

// Score of a row for the pair (a, b).
template <class Row> double score_value(Score s, const Row &row, index_t a, index_t b) {
  switch (s) {
  case S_ENTR: return score_entr(row[a], row[b]);
  case S_DEMP: return dominates(row, b);
  case S_DEMP_MOD: return score_demp_mod(row[a], row[b]);
  case S_CODA: return score_coda(row[a], row[b]);
  case S_CODA_NORM: return score_coda_norm(row[a], row[b]);
  case S_PROP: return row[b];
  }
  return 0.0;
}

// sum_i w_i * s_i over sum_i w_i, both sums in row order, each product
// rounded before it is added and no test of the weight sum: the last step
// of every pair criterion. term(i) gives row i's {w_i, s_i}. O(n) terms.
struct WeightScore {
  double w, s;
};
template <class Term> double weighted_mean_of(index_t n, Term term) {
  double sum_ws = 0.0, sum_w = 0.0;
  for (index_t i = 0; i < n; ++i) {
    const WeightScore t = term(i);
    const double p = t.w * t.s;
    sum_ws = p + sum_ws;
    sum_w = sum_w + t.w;
  }
  return sum_ws / sum_w;
}

// Pick<W>::get(args...) and Pick<S>::get(args...) for a weighting or a
// score known only at run time: the one place where a method becomes a
// compiled instance, chosen once per call and never per observation.
template <template <Weight> class Pick, class... Args>
auto select_weight(Weight w, Args... args) -> decltype(Pick<W_CNST>::get(args...)) {
  switch (w) {
  case W_CNST: return Pick<W_CNST>::get(args...);
  case W_PROP: return Pick<W_PROP>::get(args...);
  case W_DICH: return Pick<W_DICH>::get(args...);
  }
  return decltype(Pick<W_CNST>::get(args...))();
}

template <template <Score> class Pick, class... Args>
auto select_score(Score s, Args... args) -> decltype(Pick<S_ENTR>::get(args...)) {
  switch (s) {
  case S_ENTR: return Pick<S_ENTR>::get(args...);
  case S_DEMP: return Pick<S_DEMP>::get(args...);
  case S_DEMP_MOD: return Pick<S_DEMP_MOD>::get(args...);
  case S_CODA: return Pick<S_CODA>::get(args...);
  case S_CODA_NORM: return Pick<S_CODA_NORM>::get(args...);
  case S_PROP: return Pick<S_PROP>::get(args...);
  }
  return decltype(Pick<S_ENTR>::get(args...))();
}

// Pick<W, S>::get() for a weighting and a score: the weighting first, then
// the score under it.
template <template <Weight, Score> class Pick> struct PickBoth {
  template <Weight W> struct Weighted {
    template <Score S> using Scored = Pick<W, S>;
    static auto get(Score s) { return select_score<Scored>(s); }
  };
};

template <template <Weight, Score> class Pick>
auto select_method(Weight w, Score s) -> decltype(Pick<W_CNST, S_ENTR>::get()) {
  return select_weight<PickBoth<Pick>::template Weighted>(w, s);
}

} // namespace core
} // namespace kelvra

#endif
