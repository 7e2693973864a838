// The plain criterion: C(a, b) by the definition, row by row, for checks
// of the engine and for callers that need one pair. Uses core.h only.
#include "engine.h"

namespace kelvra {
namespace core {

namespace {

template <Weight W, Score S>
double plain_criterion(const double *P, index_t n, index_t k, index_t a, index_t b) {
  return weighted_mean_of(n, [&](index_t i) {
    const StridedRow row{P + i, n, k};
    const double wi = weight_value(W, row, a);
    return WeightScore{wi, score_value(S, row, a, b)};
  });
}

typedef double (*PlainFn)(const double *, index_t, index_t, index_t, index_t);

template <Weight W, Score S> struct PlainOf {
  static PlainFn get() { return &plain_criterion<W, S>; }
};

} // namespace

double criterion_plain(Weight w, Score s, const double *P, index_t n, index_t k,
                       index_t a, index_t b) {
  return select_method<PlainOf>(w, s)(P, n, k, a, b);
}

} // namespace core
} // namespace kelvra
