// R-free Gaussian merging criteria: the Bhattacharyya bound and the
// ridgeline ratio of pairs of Gaussian clusters, and the hierarchy that
// joins the best pair again and again, each joined cluster the moment-matched
// Gaussian of its parts.
#ifndef KELVRA_GAUSSIAN_H
#define KELVRA_GAUSSIAN_H

#include "core.h"
#include "engine.h"

#include <vector>

namespace kelvra {
namespace gauss {

using core::index_t;

enum Criterion { BHAT, RIDGE_RATIO };

// k Gaussians in d dimensions, as R lays them out: pro (k), mean (d x k,
// column-major), sigma (d x d x k, each slice column-major).
struct Mixture {
  index_t k, d;
  std::vector<double> pro, mean, sigma;
};

// The lower Cholesky factor of the d x d covariance s of component `which`
// (0-based); throws std::invalid_argument naming it when s is not positive
// definite. O(d^3).
std::vector<double> covariance_factor(const std::vector<double> &s, index_t d,
                                      index_t which);

// All k x k criteria of the components, diagonal included, column-major.
// O(k^2 d^3) for "bhat"; the ridgeline adds O(k^2 d) per point of its grid.
std::vector<double> criterion_table(const Mixture &m, Criterion c,
                                    const core::Poll &poll = core::Poll());

// The pair joined at each level from k clusters down to 2, as the pair
// engine reports it: positions a < b of that level, the joined cluster at a,
// later ones moved down by one. O(k^2) pair criteria in all.
std::vector<core::Pair> merge_sequence(const Mixture &m, Criterion c,
                                       const core::Poll &poll = core::Poll());

// The moment-matched Gaussians of clusters of m's components, each given by
// its components' 0-based positions in ascending order: summed proportion,
// pooled mean, pooled covariance plus the spread of the means. The clusters
// that merge_sequence() joins are pooled so too, from the same components.
Mixture moments(const Mixture &m, const std::vector<std::vector<index_t>> &clusters);

} // namespace gauss
} // namespace kelvra

#endif
