// A Gaussian mixture from the raw arrays either door holds.
#ifndef KELVRA_GAUSSIAN_INPUT_H
#define KELVRA_GAUSSIAN_INPUT_H

#include "gaussian.h"

#include <cstddef>

namespace kelvra {
namespace gauss {

// The mixture of k = n_pro components whose means (d x k) and covariances
// (d x d x k) are laid out as Mixture says; throws std::invalid_argument
// when the lengths fit no dimension d.
Mixture mixture_of(const double *pro, std::size_t n_pro, const double *mean,
                   std::size_t n_mean, const double *sigma, std::size_t n_sigma);

// How far a covariance cell may stand from its mirror, relative to its own
// size, and still count as symmetric.
const double symmetry_tolerance = 1e-10;

// The first of the k d x d covariances in sigma (d x d x k, column-major)
// with a cell that is not finite or stands further than symmetry_tolerance
// of its own size from its mirror (0-based); k when every one is symmetric
// and finite. Both doors refuse such a component by this one test. O(k d^2).
index_t first_asymmetric(const double *sigma, index_t d, index_t k);

// m with the posterior z (n_z = n x k values, column-major) that DEMP
// needs; throws std::invalid_argument when n_z is not a multiple of k.
void set_posterior(Mixture &m, const double *z, std::size_t n_z);

} // namespace gauss
} // namespace kelvra

#endif
