// Prediction strength (Tibshirani and Walther; Hennig's "predictive"
// stopping rule): the pair counting of one halving of the observations.
// The refits of the halves stay with each door; both count here.
#ifndef KELVRA_PREDICTION_H
#define KELVRA_PREDICTION_H

#include "core.h"
#include "levels.h"

#include <vector>

namespace kelvra {
namespace core {

// One half's clusterings, its own and the other half's: for each of its n
// observations, `component` its most probable own component (0..K-1) and,
// in the n x (K - 1) column-major `theirs`, column k - 2 the cluster
// (0..k-1) that the other half's hierarchy at k clusters predicts for it;
// no_class (in either) leaves the observation out. `merges`, the own
// hierarchy's record of K components, gives the own clusters at each k.
struct HalfClusters {
  const index_t *component;
  const index_t *theirs;
  index_t n;
  std::vector<Join> merges;
};

// The half's prediction strength at k = 2..K: of its own k clusters, the
// least share of the pairs of a cluster's observations that `theirs` also
// put together (1 for a cluster of fewer than two), each share one
// division of exact counts. Throws std::invalid_argument for a class
// outside its level. O(n K + K^3).
std::vector<double> prediction_strengths(const HalfClusters &half, index_t K,
                                         const Naming &name);

// A halving's strengths at k = 2..K: the mean of its two halves'.
std::vector<double> halving_strengths(const HalfClusters &a, const HalfClusters &b,
                                      index_t K, const Naming &name);

} // namespace core
} // namespace kelvra

#endif
