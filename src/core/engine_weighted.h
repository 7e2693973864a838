// Observation weights on the dense path: the rows of positive weight, which
// a weighted call reads alone, and the table of criteria and the merge
// sequence of engine.h for the methods that read whole rows ("dich",
// "demp") under weights u_i. Used by engine.cpp only, chosen there once per
// call.
#ifndef KELVRA_ENGINE_WEIGHTED_H
#define KELVRA_ENGINE_WEIGHTED_H

#include "engine.h"

namespace kelvra {
namespace core {
namespace detail {

// The rows of P (and L) whose weight is positive, in order, with their
// weights: P, L and u themselves where every weight is (or none is given),
// else copies held here. A row of weight 0 is so left out entirely.
struct PositiveRows {
  const double *P, *L, *u;
  index_t n;
  std::vector<double> p_kept, l_kept, u_kept;
};
void positive_rows(const double *P, const double *L, const double *u, index_t n,
                   index_t k, PositiveRows &out);

// As criterion_table() and merge_sequence(), with u the n weights (finite,
// non-negative; the doors check them), for any method; the row-order
// kernel of the definition.
void weighted_table(Weight w, Score s, const double *P, index_t n, index_t k,
                    const double *u, int threads, double *out, const Poll &poll,
                    const double *L);
std::vector<Pair> weighted_merges(Weight w, Score s, const double *P, index_t n,
                                  index_t k, const double *u, bool product, int threads,
                                  const Poll &poll,
                                  const std::function<void(const Pair &)> &after_merge,
                                  RowWatcher *watcher, const double *L);

} // namespace detail
} // namespace core
} // namespace kelvra

#endif
