// What the files of the Gaussian criteria share: a cluster's Gaussian with
// its factor, a Gaussian before it is factored, and the pieces each file
// defines for the others.
#ifndef KELVRA_GAUSSIAN_PARTS_H
#define KELVRA_GAUSSIAN_PARTS_H

#include "gaussian.h"
#include "linalg.h"

#include <vector>

namespace kelvra {
namespace gauss {
namespace parts {

using linalg::Matrix;
typedef std::vector<double> Vector;

// A cluster's Gaussian with the factor every criterion of it needs.
struct Cluster {
  double pro;
  Vector mean;
  Matrix sigma;
  Matrix chol; // lower triangle, sigma = chol * chol'
  double log_det;
  Vector z; // the summed posterior of its components, for DEMP only
};

// A cluster's Gaussian before it is factored.
struct Moments {
  double pro;
  Vector mean;
  Matrix sigma;
};

Vector difference(const Vector &x, const Vector &y);

// exp(-D), D the Bhattacharyya distance of the two Gaussians. O(d^3).
double bhat(const Cluster &a, const Cluster &b);

// The ridgeline ratio: the lowest density between the modes nearest the two
// ends over the lower of those two modes; 1 for a single mode.
double ridge_ratio(const Cluster &a, const Cluster &b);

// The Bhattacharyya bound of a pair whose mixture has a single mode along
// the ridgeline, the bound minus 1 otherwise.
double ridge_uni(const Cluster &a, const Cluster &b);

// A merged cluster's moments beyond the largest double are an overflow, not
// a covariance that fails to be positive definite.
void require_finite(const Moments &g, const std::vector<index_t> &parts,
                    const core::Naming &name);

// The moment-matched Gaussian of the original components `parts`
// (0-based, ascending).
Moments pooled(const Mixture &m, const std::vector<index_t> &parts);

// The Gaussian of the observations weighted by the summed posterior of the
// original components `parts` (R's cov.wt(x, z, method = "ML")).
Moments weighted(const Mixture &m, const Sample &s, const std::vector<index_t> &parts);

} // namespace parts
} // namespace gauss
} // namespace kelvra

#endif
