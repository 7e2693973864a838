// The levels of a hierarchy from its merge record, and what each level says
// of components and observations: their clusters and the clusters'
// posterior. Both doors read a hierarchy through these.
#ifndef KELVRA_LEVELS_H
#define KELVRA_LEVELS_H

#include "core.h"
#include "naming.h"

#include <vector>

namespace kelvra {
namespace core {

// One merge: positions a and b (0-based, a != b) of the clusters of its
// level that it joins; the joined cluster takes the lower position, the
// clusters after the higher one move down by one.
struct Join {
  index_t a, b;
};

// The clusters of one level in the order of their first component, each
// its components (0-based, increasing).
typedef std::vector<std::vector<index_t>> Partition;

// The partitions of K components after 0, 1, ..., merges.size() merges,
// by the clusters they share: `clusters` holds the K singletons, then the
// cluster each merge forms, each its components (0-based, increasing);
// level j (K - j clusters) lists its clusters' numbers there, in order.
// Throws std::invalid_argument for more than K - 1 merges or a merge
// outside its level, numbering merges and clusters by `name`. O(K) per
// merge, so that K levels cost O(K^2) and not one copy of every cluster at
// every level.
struct Levels {
  Partition clusters;
  std::vector<std::vector<index_t>> level;
  // level j with its clusters written out
  Partition partition(std::size_t j) const;
};
Levels levels_of(const std::vector<Join> &merges, index_t K, const Naming &name);

// The cluster (0 to k - 1) of every component after the first K - k
// merges; throws as levels_of() does, and for k outside 1..K or a record
// too short to reach k.
std::vector<index_t> cut(const std::vector<Join> &merges, index_t K, index_t k,
                         const Naming &name);

// The n x k posterior of the clusters after the first K - k merges, from
// the n x K posterior P (both column-major): the merges replayed in their
// order, each joined column a's plus b's, row by row. Throws as cut().
// O(n (K - k)) additions.
void merged_posterior(const double *P, index_t n, index_t K,
                      const std::vector<Join> &merges, index_t k, const Naming &name,
                      double *out);

// The column of the largest value of every row of the n x k matrix M
// (column-major), the first of equal ones; no_class for a row that holds a
// NaN, which never wins.
const index_t no_class = index_t(-1);
std::vector<index_t> classify(const double *M, index_t n, index_t k);

// The observations each merge joins: for merge s, the number of rows of the
// n x K posterior P whose class at its level (classify() of the merged
// posterior of K - s clusters) is one of the two clusters it joins. Throws
// as levels_of() does. O(n) per merge: a row's class changes at a merge
// only to the cluster it forms.
std::vector<index_t> joined_counts(const double *P, index_t n, index_t K,
                                   const std::vector<Join> &merges, const Naming &name);

} // namespace core
} // namespace kelvra

#endif
