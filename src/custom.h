// R-free core of criteria whose weights or scores come from outside the
// library (R functions): a built-in method's values for every observation of
// one pair, and the weighted mean that ends every pair criterion. Results are
// bit for bit those of the plain criterion, which computes the same values
// and sums them in the same order.
#ifndef KELVRA_CUSTOM_H
#define KELVRA_CUSTOM_H

#include "core.h"

namespace kelvra {
namespace core {

// sum_i w[i] * s[i] over sum_i w[i], both sums in row order, each product
// rounded before it is added and no test of the weight sum: the last step of
// every pair criterion. w and s have n elements. O(n).
inline double weighted_mean(const double *w, const double *s, index_t n) {
  double sum_ws = 0.0, sum_w = 0.0;
  for (index_t i = 0; i < n; ++i) {
    const double p = w[i] * s[i];
    sum_ws = p + sum_ws;
    sum_w = sum_w + w[i];
  }
  return sum_ws / sum_w;
}

template <Weight W>
void weights_of(const double *P, index_t n, index_t k, index_t a, double *out) {
  for (index_t i = 0; i < n; ++i)
    out[i] = weight_value(W, StridedRow{P + i, n, k}, a);
}

template <Score S>
void scores_of(const double *P, index_t n, index_t k, index_t a, index_t b, double *out) {
  for (index_t i = 0; i < n; ++i)
    out[i] = score_value(S, StridedRow{P + i, n, k}, a, b);
}

// The weight of every row of P (n x k, column-major) for a pair whose first
// cluster is a (0-based) into out[0 .. n-1]. O(n), O(n k) for "dich".
inline void weight_values(Weight w, const double *P, index_t n, index_t k, index_t a,
                          double *out) {
  switch (w) {
  case W_CNST: return weights_of<W_CNST>(P, n, k, a, out);
  case W_PROP: return weights_of<W_PROP>(P, n, k, a, out);
  case W_DICH: return weights_of<W_DICH>(P, n, k, a, out);
  }
}

// The score of every row of P for the pair (a, b) into out[0 .. n-1]. O(n),
// O(n k) for "demp".
inline void score_values(Score s, const double *P, index_t n, index_t k, index_t a,
                         index_t b, double *out) {
  switch (s) {
  case S_ENTR: return scores_of<S_ENTR>(P, n, k, a, b, out);
  case S_DEMP: return scores_of<S_DEMP>(P, n, k, a, b, out);
  case S_DEMP_MOD: return scores_of<S_DEMP_MOD>(P, n, k, a, b, out);
  case S_CODA: return scores_of<S_CODA>(P, n, k, a, b, out);
  case S_CODA_NORM: return scores_of<S_CODA_NORM>(P, n, k, a, b, out);
  case S_PROP: return scores_of<S_PROP>(P, n, k, a, b, out);
  }
}

} // namespace core
} // namespace kelvra

#endif
