// Hartigan and Hartigan's (1985) dip statistic of unimodality, as the
// diptest package computes it (AS 217), so that both doors and the
// dip-test rules of suggest_k() take the dip of the same numbers.
#ifndef KELVRA_DIP_H
#define KELVRA_DIP_H

#include "core.h"

#include <cstddef>
#include <vector>

namespace kelvra {
namespace core {

// Scratch of one dip computation, reused by callers that take many dips
// (Tantrum's replicates) so that each dip allocates nothing.
struct DipWorkspace {
  std::vector<std::ptrdiff_t> minorant, majorant, gcm, lcm;
  std::vector<double> spread; // the sort's buckets
  std::vector<index_t> bucket_end;
};

// The dip of the n values `sorted` (non-decreasing, finite): the largest
// distance between their empirical distribution function and the closest
// unimodal one, 1 / (2n) at least (diptest's dip() with min.is.0 = FALSE),
// 0 for n = 0. O(n) to set up the two hulls, then O(width) per cycle over
// the modal interval, which narrows with every cycle.
double dip_statistic(const double *sorted, index_t n, DipWorkspace &work);
double dip_statistic(const double *sorted, index_t n);

// The dip of the n finite values `x`, which it sorts in place: by buckets
// of equal width between the least and the greatest value, O(n) for
// samples of a smooth density (a few times faster than std::sort from a
// few dozen values on; the sorted values are the same).
double dip_of_unsorted(double *x, index_t n, DipWorkspace &work);

} // namespace core
} // namespace kelvra

#endif
