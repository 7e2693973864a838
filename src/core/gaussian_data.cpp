// A merged cluster re-estimated from the data, weighted by its summed
// posterior, as fpc's mergeparameters() estimates it.
#include "gaussian_parts.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra {
namespace gauss {
namespace parts {

namespace {

// Running sums for a sample of D dimensions, D > 0 known when compiled (the
// sums then live in registers), 0 for any other d (on the heap).
template <index_t D> struct Sums {
  explicit Sums(index_t) {}
  double &operator[](index_t i) { return v[i]; }
  double v[D] = {};
};
template <> struct Sums<0> {
  explicit Sums(index_t m) : v(m, 0.0) {}
  double &operator[](index_t i) { return v[i]; }
  std::vector<double> v;
};

// The weighted mean and the upper triangle (by columns) of the weighted
// cross products of the n x d observations x: on entry z holds the summed
// posterior, of sum `total`, each sum runs over the rows in order from +0,
// w_i = z_i / total, mean_r = sum_i w_i x_ir
// and upper_rc = sum_i (s_i (x_ir - mean_r)) (s_i (x_ic - mean_c)) with
// s_i = sqrt(w_i), left in z. Two passes over the rows, every sum of a pass
// advanced by each row: the sums wait on their own additions only, and no
// scaled copy of the data is made.
template <index_t D>
void weighted_sums(index_t n, index_t d, const double *x, double *z, double total,
                   double *mean, double *upper) {
  const index_t dim = D > 0 ? D : d;
  Sums<D> m(dim);
  for (index_t i = 0; i < n; ++i) {
    const double w = z[i] / total;
#pragma GCC unroll 8
    for (index_t r = 0; r < dim; ++r)
      m[r] = m[r] + w * x[i + r * n];
    z[i] = std::sqrt(w);
  }
  for (index_t r = 0; r < dim; ++r)
    mean[r] = m[r];
  Sums<D == 0 ? 0 : D *(D + 1) / 2> t(dim * (dim + 1) / 2);
  Sums<D> dev(dim);
  for (index_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
    for (index_t r = 0; r < dim; ++r)
      dev[r] = z[i] * (x[i + r * n] - mean[r]);
    index_t at = 0;
#pragma GCC unroll 8
    for (index_t c = 0; c < dim; ++c)
#pragma GCC unroll 8
      for (index_t r = 0; r <= c; ++r, ++at)
        t[at] = t[at] + dev[r] * dev[c];
  }
  for (index_t at = 0; at < dim * (dim + 1) / 2; ++at)
    upper[at] = t[at];
}

} // namespace

// The Gaussian of the observations weighted by the summed posterior of the
// original components `parts`: w_i = z_i / sum(z), mean sum_i w_i x_i, and
// covariance sum_i (sqrt(w_i) (x_i - mean)) (sqrt(w_i) (x_i - mean))', each
// sum in row order (R's cov.wt(x, z, method = "ML"), as fpc's
// mergeparameters() takes it). A single part is that component as it is.
// O(n |parts| + n d^2).
Moments weighted(const Mixture &m, const Sample &s, const std::vector<index_t> &parts) {
  if (parts.size() == 1) return pooled(m, parts);
  const index_t n = s.n, d = m.d;
  double pro = 0.0;
  for (index_t j : parts)
    pro = pro + m.pro[j];
  // 0 + z is z but for the sign of a zero, which every later sum (each
  // started at +0) drops: the sum starts at the first column
  // (the last column's pass sums the weights too)
  Vector z(s.z + parts[0] * n, s.z + (parts[0] + 1) * n);
  for (std::size_t p = 1; p + 1 < parts.size(); ++p)
    for (index_t i = 0; i < n; ++i)
      z[i] = z[i] + s.z[i + parts[p] * n];
  double total = 0.0;
  const double *last = s.z + parts.back() * n;
  for (index_t i = 0; i < n; ++i) {
    z[i] = z[i] + last[i];
    total = total + z[i];
  }
  if (!(total > 0.0)) {
    std::string which;
    for (index_t j : parts)
      which += (which.empty() ? "" : ", ") + std::to_string(j + 1);
    throw std::invalid_argument("The posterior of components " + which +
                                " must be positive for some observation to estimate "
                                "their merged cluster from the data.");
  }
  Vector mean(d), upper(d * (d + 1) / 2);
  switch (d) {
  case 1: weighted_sums<1>(n, d, s.x, z.data(), total, mean.data(), upper.data()); break;
  case 2: weighted_sums<2>(n, d, s.x, z.data(), total, mean.data(), upper.data()); break;
  case 3: weighted_sums<3>(n, d, s.x, z.data(), total, mean.data(), upper.data()); break;
  case 4: weighted_sums<4>(n, d, s.x, z.data(), total, mean.data(), upper.data()); break;
  case 5: weighted_sums<5>(n, d, s.x, z.data(), total, mean.data(), upper.data()); break;
  default: weighted_sums<0>(n, d, s.x, z.data(), total, mean.data(), upper.data());
  }
  Matrix sigma(d * d);
  std::size_t at = 0;
  for (index_t c = 0; c < d; ++c)
    for (index_t r = 0; r <= c; ++r, ++at)
      sigma[r + c * d] = sigma[c + r * d] = upper[at];
  Moments out{pro, std::move(mean), std::move(sigma)};
  require_finite(out, parts);
  return out;
}

} // namespace parts
} // namespace gauss
} // namespace kelvra
