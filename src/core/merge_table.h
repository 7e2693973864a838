// A hierarchy's table of merges from the merge record that the engine (or a
// door's own merging) reports: one row per merge, written once here for
// both doors, with its placeholder for a level without a comparable pair.
#ifndef KELVRA_MERGE_TABLE_H
#define KELVRA_MERGE_TABLE_H

#include "engine.h"
#include "levels.h"

#include <vector>

namespace kelvra {
namespace core {

// Row s: the merge's number (s + 1), the clusters before it (K - s), the
// positions it joins (0-based, in the criterion's order) and its criterion.
// A pair reported as none (a < 0: no ordered pair of the level had a
// comparable criterion) is joined all the same, at positions 0 and 1, and
// is not `comparable`: its criterion is NaN, for the door to show as its
// own missing value.
struct MergeTable {
  std::vector<index_t> step, clusters;
  std::vector<Join> joins;
  std::vector<double> criterion;
  std::vector<bool> comparable;
};

// Throws std::invalid_argument for more than K - 1 merges. O(merges).
MergeTable merge_table(const std::vector<Pair> &steps, index_t K);

} // namespace core
} // namespace kelvra

#endif
