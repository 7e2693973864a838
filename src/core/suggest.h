// The rules that suggest a number of clusters from a hierarchy's merge
// criteria: the elbow of their running total, and Hennig's cutoff.
#ifndef KELVRA_SUGGEST_H
#define KELVRA_SUGGEST_H

#include "core.h"

#include <vector>

namespace kelvra {
namespace core {

// The elbow rule on the m criteria of the merges from K = m + 1 clusters
// down to 1 (K >= 3, all finite): the running total at k = 1..K, the
// residual sum of squares of the continuous two-segment least-squares fit
// at each break k0 = 2..K-1, the total's spread, and the best break (the
// smallest within 1e-10 of the spread of the least). The fit is against
// the axis of the levels: k itself when `joined` is null, else the
// cumulative count of the observations merged, joined[s] those of merge s
// (the running total of `joined` as of the criteria). O(K^2).
struct ElbowFit {
  std::vector<double> total, rss;
  double scale;
  index_t k;
};
ElbowFit elbow_fit(const double *criterion, index_t m, const double *joined = nullptr);

// The fitted values of the two-segment line with its break at k0 (2..K-1),
// at k = 1..K, on the axis as for elbow_fit().
std::vector<double> elbow_line(const double *criterion, index_t m, index_t k0,
                               const double *joined = nullptr);

// The elbow rule on the K - 1 criteria of a hierarchy of K components (on
// the axis as for elbow_fit(), `joined` then of the K - 1 merges): K
// itself below 3; else the rule on the merges before the first criterion
// that is not finite, at step `first_bad` (1-based, 0 for none), and no
// suggestion (k = 0) when they reach fewer than three levels.
struct Suggestion {
  index_t k;
  index_t first_bad;
};
Suggestion suggest_elbow(const double *criterion, index_t K,
                         const double *joined = nullptr);

// Hennig's rule: the clusters left before the first merge whose criterion
// is below `cutoff` or NaN; 1 when there is none.
index_t suggest_cutoff(const double *criterion, index_t K, double cutoff);

} // namespace core
} // namespace kelvra

#endif
