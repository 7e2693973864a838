// Observation weights on the dense path: the table of criteria and the
// merge sequence of engine.h when every row carries a weight u_i. Used by
// engine.cpp only, chosen there once per call.
#ifndef KELVRA_ENGINE_WEIGHTED_H
#define KELVRA_ENGINE_WEIGHTED_H

#include "engine.h"

namespace kelvra {
namespace core {
namespace detail {

// As criterion_table() and merge_sequence(), with u the n weights (finite,
// non-negative; the doors check them).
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
