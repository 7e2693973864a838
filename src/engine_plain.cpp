// The plain criterion: C(a, b) by the definition, row by row, for checks
// of the engine and for callers that need one pair. Uses core.h only.
#include "engine.h"

namespace kelvra {
namespace core {

namespace {

template <Weight W, Score S>
double plain_criterion(const double *P, index_t n, index_t k, index_t a, index_t b) {
  double sum_ws = 0.0, sum_w = 0.0;
  for (index_t i = 0; i < n; ++i) {
    const StridedRow row{P + i, n, k};
    const double wi = weight_value(W, row, a);
    const double si = score_value(S, row, a, b);
    const double p = wi * si;
    sum_ws = p + sum_ws;
    sum_w = sum_w + wi;
  }
  return sum_ws / sum_w;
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
