// The bootstrap's tallies: what a replicate's hierarchy shares with the
// hierarchy it resamples, and the shares over the replicates built. Both
// doors count through these, comparing clusters by integer codes.
#ifndef KELVRA_BOOTSTRAP_H
#define KELVRA_BOOTSTRAP_H

#include "core.h"
#include "levels.h"

#include <vector>

namespace kelvra {
namespace core {

// What the replicate's hierarchy shares with the reference's, both full
// merge records (K - 1 merges) of the same K components: formed[s] is 1
// when the cluster merge s of the reference forms is a cluster of the
// replicate at some level, agree[k - 1] is 1 when their partitions into k
// clusters are the same (k = 1..K). Throws std::invalid_argument for a
// record that is not a full one of K components. O(K) beside one walk up
// the replicate's tree per merge (O(K^2) at worst, for chains).
struct Shared {
  std::vector<int> formed, agree;
};
Shared shared_clusters(const std::vector<Join> &reference,
                       const std::vector<Join> &replicate, index_t K);

// The share of the `built` replicates (at least one) that have each of m
// flags: `flags` is m x built, column-major (one replicate after another),
// each 0 or 1. Element s is the count over `built`, one division.
std::vector<double> flag_shares(const int *flags, index_t m, index_t built);

// The replicates' suggested k (no_k for none): each k that occurs, in
// increasing order and no_k last, with its count and its share in % of
// all of them (100 * count / size).
const index_t no_k = index_t(-1);
struct KShare {
  index_t k, replicates;
  double share;
};
std::vector<KShare> k_shares(const std::vector<index_t> &k);

// The positions in `shares` of the most frequent k other than no_k (all of
// equal count, in their order there); none when no k is known.
std::vector<index_t> most_frequent_k(const std::vector<KShare> &shares);

} // namespace core
} // namespace kelvra

#endif
