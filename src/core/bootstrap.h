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

// What a replicate made of copies of the reference's leaves keeps of the
// reference's clusters: the reference is a full record of K leaves, the
// replicate one of origin.size() leaves, leaf j of the replicate a copy of
// the reference's leaf origin[j] (0-based; a leaf may be copied several
// times or not at all). formed[s] is 1 when the replicate's copies of the
// leaves of the cluster merge s forms are exactly one cluster of the
// replicate at some level, 0 when they are not, and not_counted when none
// of its leaves was copied. Throws std::invalid_argument for a record that
// is not a full one, or an origin outside 0..K-1.
const int not_counted = -1;
std::vector<int> copied_clusters(const std::vector<Join> &reference,
                                 const std::vector<Join> &replicate, index_t K,
                                 const std::vector<index_t> &origin);

// The share of the `built` replicates (at least one) that have each of m
// flags: `flags` is m x built, column-major (one replicate after another),
// each 0 or 1, or negative where that replicate does not count for that
// flag. Element s is the count of 1s over the replicates that count, one
// division (NaN when none does; `built` itself when all count).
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
