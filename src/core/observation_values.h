// R-free core of criteria whose weights or scores come from outside the
// library (R functions): a built-in method's values for every observation of
// one pair, and the weighted mean that ends every pair criterion. Results are
// bit for bit those of the plain criterion, which computes the same values
// and sums them in the same order.
#ifndef KELVRA_OBSERVATION_VALUES_H
#define KELVRA_OBSERVATION_VALUES_H

#include "core.h"

namespace kelvra {
namespace core {

// The weighted mean of core.h over n given weights and scores. O(n).
inline double weighted_mean(const double *w, const double *s, index_t n) {
  return weighted_mean_of(n, [&](index_t i) { return WeightScore{w[i], s[i]}; });
}

template <Weight W> struct WeightsOf {
  static void get(const double *P, index_t n, index_t k, index_t a, double *out) {
    for (index_t i = 0; i < n; ++i)
      out[i] = weight_value(W, StridedRow{P + i, n, k}, a);
  }
};

template <Score S> struct ScoresOf {
  static void get(const double *P, index_t n, index_t k, index_t a, index_t b,
                  double *out) {
    for (index_t i = 0; i < n; ++i)
      out[i] = score_value(S, StridedRow{P + i, n, k}, a, b);
  }
};

// The weight of every row of P (n x k, column-major) for a pair whose first
// cluster is a (0-based) into out[0 .. n-1]. O(n), O(n k) for "dich".
inline void weight_values(Weight w, const double *P, index_t n, index_t k, index_t a,
                          double *out) {
  select_weight<WeightsOf>(w, P, n, k, a, out);
}

// The score of every row of P for the pair (a, b) into out[0 .. n-1]. O(n),
// O(n k) for "demp".
inline void score_values(Score s, const double *P, index_t n, index_t k, index_t a,
                         index_t b, double *out) {
  select_score<ScoresOf>(s, P, n, k, a, b, out);
}

} // namespace core
} // namespace kelvra

#endif
