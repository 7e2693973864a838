// R-free Gaussian merging criteria: the Bhattacharyya bound, the ridgeline
// ratio, ridgeline unimodality and DEMP of pairs of Gaussian clusters, and
// the hierarchy that
// joins the best pair again and again, each joined cluster the moment-matched
// Gaussian of its parts.
#ifndef KELVRA_GAUSSIAN_H
#define KELVRA_GAUSSIAN_H

#include "core.h"
#include "engine.h"
#include "naming.h"

#include <vector>

namespace kelvra {
namespace gauss {

using core::index_t;

// RIDGE_UNI: a pair's Bhattacharyya bound where its mixture is unimodal
// along the ridgeline, the bound minus 1 where not, so that unimodal pairs
// are joined first and 0 parts them. DEMP: Hennig's estimate of the
// misclassification probability from the posterior.
enum Criterion { BHAT, RIDGE_RATIO, RIDGE_UNI, DEMP };

// k Gaussians in d dimensions, as R lays them out: pro (k), mean (d x k,
// column-major), sigma (d x d x k, each slice column-major), and for DEMP
// the n x k posterior z of its components (column-major; empty otherwise).
struct Mixture {
  index_t k, d;
  std::vector<double> pro, mean, sigma;
  index_t n = 0;
  std::vector<double> z = {};
  // how the door numbers the components in messages (R's, unless it says)
  core::Naming name = {"x", 1};
};

// The lower Cholesky factor of the d x d covariance s of component `which`
// (0-based); throws std::invalid_argument naming it as `name` numbers it
// when s is not positive definite. O(d^3).
std::vector<double> covariance_factor(const std::vector<double> &s, index_t d,
                                      index_t which, const core::Naming &name);

// The observations a mixture was fitted to and its components' posterior,
// for re-estimating merged clusters from them: x is n x d and z n x k, both
// column-major, of x_size and z_size values. The caller's arrays, not
// copies: a copy of a large sample costs more than its merges.
struct Sample {
  index_t n;
  const double *x, *z;
  std::size_t x_size, z_size;
};

// All k x k criteria of the components, diagonal included, column-major,
// on `threads` threads (the same values for any number).
// O(k^2 d^3) for "bhat"; the ridgeline adds O(k^2 d) per point of its grid.
std::vector<double> criterion_table(const Mixture &m, Criterion c,
                                    const core::Poll &poll = core::Poll(),
                                    int threads = 1);

// The pair joined at each level from k clusters down to 2, as the pair
// engine reports it: positions a < b of that level, the joined cluster at a,
// later ones moved down by one; the first of equal criteria by columns of
// the upper triangle, (0, 1), (0, 2), (1, 2), (0, 3), ... O(k^2) pair
// criteria in all (the first level's, then the joined cluster's at each
// merge, on `threads` threads), with each cluster's best partner kept so
// that a merge re-reads only the pairs it changed: O(k^2) bookkeeping but
// for the clusters whose partner was joined.
std::vector<core::Pair> merge_sequence(const Mixture &m, Criterion c,
                                       const core::Poll &poll = core::Poll(),
                                       int threads = 1);

// The same with each joined cluster re-estimated from the data instead:
// proportion the sum of its parts', mean and covariance those of the
// observations weighted by its summed posterior column (the weighted mean and
// the weighted covariance normalised by the sum of the weights), the fitted
// components as they are until they are joined. O(n d^2) per merge on top.
// DEMP, which reads no covariance, merges as the rule of moments does, by
// m's posterior or, where m has none, the sample's: the one place that
// decides it for both doors.
std::vector<core::Pair> merge_sequence(const Mixture &m, const Sample &s, Criterion c,
                                       const core::Poll &poll = core::Poll(),
                                       int threads = 1);

// The moment-matched Gaussians of clusters of m's components, each given by
// its components' 0-based positions in ascending order: summed proportion,
// pooled mean, pooled covariance plus the spread of the means. The clusters
// that merge_sequence() joins are pooled so too, from the same components.
Mixture moments(const Mixture &m, const std::vector<std::vector<index_t>> &clusters);

// The Gaussians of clusters of m's components as the Sample overload of
// merge_sequence() re-estimates them: a single component as it is, a joined
// one from the data weighted by its summed posterior. O(n d^2) per cluster.
Mixture reestimated(const Mixture &m, const Sample &s,
                    const std::vector<std::vector<index_t>> &clusters);

// The Gaussians of the k classes of a hard clustering of the n x d
// observations x (column-major), labels[i] in 0 to k - 1: proportion n_c / n,
// mean and covariance of the class's rows as the data rule estimates a
// cluster from weights 1 (w = 1 / n_c, mean sum_i w x_i, covariance
// sum_i (sqrt(w) (x_i - mean)) (sqrt(w) (x_i - mean))', each sum in row
// order: cov.wt(x, method = "ML")). A covariance that is singular (a class
// of at most d rows, or one whose Cholesky pivot j is at most 1e-10 of its
// diagonal entry j or 1e-14 of scale_j) gets a ridge: lambda * scale_j added
// to entry (j, j), scale_j the variance of the whole data along j (1 where
// the variable takes one value) and lambda the first of 1e-6, 1e-5, ..., 1e6
// after which it is not singular.
// Every class must have a row. O(n d^2).
struct ClassGaussians {
  Mixture m;
  std::vector<double> ridge; // lambda per class, 0 where none was added
  std::vector<double> scale; // the ridge's unit per dimension
};
ClassGaussians class_gaussians(index_t n, index_t d, const double *x, const int *labels,
                               index_t k);

// Throws std::invalid_argument unless s holds n >= 1 observations of m's d
// variables and one posterior column per component.
void require_sample(const Mixture &m, const Sample &s);

} // namespace gauss
} // namespace kelvra

#endif
