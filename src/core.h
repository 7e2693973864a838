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
inline bool reads_row(Weight w) { return w == W_DICH; }
inline bool reads_row(Score s) { return s == S_DEMP; }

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

// Pick<W, S>::get() for methods known only at run time: the one place where
// a weighting and a score become a compiled instance, chosen once per call
// and never per observation.
template <template <Weight, Score> class Pick, Weight W>
auto select_method(Score s) -> decltype(Pick<W, S_ENTR>::get()) {
  switch (s) {
  case S_ENTR: return Pick<W, S_ENTR>::get();
  case S_DEMP: return Pick<W, S_DEMP>::get();
  case S_DEMP_MOD: return Pick<W, S_DEMP_MOD>::get();
  case S_CODA: return Pick<W, S_CODA>::get();
  case S_CODA_NORM: return Pick<W, S_CODA_NORM>::get();
  case S_PROP: return Pick<W, S_PROP>::get();
  }
  return nullptr;
}

template <template <Weight, Score> class Pick>
auto select_method(Weight w, Score s) -> decltype(Pick<W_CNST, S_ENTR>::get()) {
  switch (w) {
  case W_CNST: return select_method<Pick, W_CNST>(s);
  case W_PROP: return select_method<Pick, W_PROP>(s);
  case W_DICH: return select_method<Pick, W_DICH>(s);
  }
  return nullptr;
}

} // namespace core
} // namespace kelvra

#endif
