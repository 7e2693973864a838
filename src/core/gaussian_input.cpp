// The shape checks of a Gaussian mixture's arrays, for both doors.
#include "gaussian_input.h"

#include <cmath>
#include <stdexcept>

namespace kelvra {
namespace gauss {

Mixture mixture_of(const double *pro, std::size_t n_pro, const double *mean,
                   std::size_t n_mean, const double *sigma, std::size_t n_sigma) {
  Mixture m{index_t(n_pro), 0, std::vector<double>(pro, pro + n_pro),
            std::vector<double>(mean, mean + n_mean),
            std::vector<double>(sigma, sigma + n_sigma)};
  m.d = m.k == 0 ? 0 : index_t(n_mean) / m.k;
  if (m.d * m.k != index_t(n_mean) || m.d * m.d * m.k != index_t(n_sigma))
    throw std::invalid_argument("the means and covariances do not fit the proportions");
  return m;
}

index_t first_asymmetric(const double *sigma, index_t d, index_t k) {
  for (index_t j = 0; j < k; ++j) {
    const double *s = sigma + j * d * d;
    for (index_t c = 0; c < d; ++c)
      for (index_t r = 0; r < d; ++r) {
        const double v = s[r + c * d], w = s[c + r * d];
        if (!std::isfinite(v) || std::fabs(v - w) > symmetry_tolerance * std::fabs(v))
          return j;
      }
  }
  return k;
}

void set_posterior(Mixture &m, const double *z, std::size_t n_z) {
  if (m.k == 0 || n_z % std::size_t(m.k) != 0)
    throw std::invalid_argument("the posterior must have one column per component");
  m.n = index_t(n_z) / m.k;
  m.z.assign(z, z + n_z);
}

} // namespace gauss
} // namespace kelvra
