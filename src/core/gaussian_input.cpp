// The shape checks of a Gaussian mixture's arrays, for both doors.
#include "gaussian_input.h"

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

void set_posterior(Mixture &m, const double *z, std::size_t n_z) {
  if (m.k == 0 || n_z % std::size_t(m.k) != 0)
    throw std::invalid_argument("the posterior must have one column per component");
  m.n = index_t(n_z) / m.k;
  m.z.assign(z, z + n_z);
}

} // namespace gauss
} // namespace kelvra
