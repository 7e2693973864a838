// A merged cluster re-estimated from the data, weighted by its summed
// posterior, as fpc's mergeparameters() estimates it.
#include "gaussian_parts.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

#if defined(__SSE2__)
// Variables 2p and 2p + 1 of row i of x in one register, 0 past the last.
template <index_t D>
inline __m128d pair_of(const double *x, index_t i, index_t n, index_t p) {
  return _mm_set_pd(2 * p + 1 < D ? x[i + (2 * p + 1) * n] : 0.0, x[i + 2 * p * n]);
}

// weighted_sums<D>() two sums a step: each lane is an IEEE operation of its
// own, rounded as the scalar one, in the same order, so the bits are the
// same; only the number of instructions falls. The divisions and square
// roots, independent from row to row, go two rows a step. A lane past the
// upper triangle (row r > column c) holds a product nobody reads.
template <index_t D>
void paired_sums(index_t n, const double *x, double *z, double total, double *mean,
                 double *upper) {
  constexpr index_t P = (D + 1) / 2;
  const __m128d all = _mm_set1_pd(total);
  __m128d m[P];
  for (index_t p = 0; p < P; ++p)
    m[p] = _mm_setzero_pd();
  // two rows a step: their division and square root overlap the sums'
  // additions, which wait on each other
  index_t i = 0;
  for (; i + 1 < n; i += 2) {
    const __m128d w = _mm_div_pd(_mm_loadu_pd(z + i), all);
    const __m128d first = _mm_unpacklo_pd(w, w), second = _mm_unpackhi_pd(w, w);
#pragma GCC unroll 4
    for (index_t p = 0; p < P; ++p)
      m[p] = _mm_add_pd(m[p], _mm_mul_pd(first, pair_of<D>(x, i, n, p)));
#pragma GCC unroll 4
    for (index_t p = 0; p < P; ++p)
      m[p] = _mm_add_pd(m[p], _mm_mul_pd(second, pair_of<D>(x, i + 1, n, p)));
    _mm_storeu_pd(z + i, _mm_sqrt_pd(w));
  }
  for (; i < n; ++i) {
    const double w1 = z[i] / total;
    const __m128d w = _mm_set1_pd(w1);
    for (index_t p = 0; p < P; ++p)
      m[p] = _mm_add_pd(m[p], _mm_mul_pd(w, pair_of<D>(x, i, n, p)));
    z[i] = std::sqrt(w1);
  }
  double mu[2 * P];
  for (index_t p = 0; p < P; ++p)
    _mm_storeu_pd(mu + 2 * p, m[p]);
  for (index_t r = 0; r < D; ++r)
    mean[r] = mu[r];
  // column c of the triangle in pairs 0 to c / 2
  constexpr index_t A = D == 1 ? 1 : D == 2 ? 2 : D == 3 ? 4 : D == 4 ? 6 : 9;
  static_assert(D >= 1 && D <= 5, "paired_sums() is written for 1 to 5 variables");
  __m128d t[A];
  for (index_t a = 0; a < A; ++a)
    t[a] = _mm_setzero_pd();
  __m128d centre[P];
  for (index_t p = 0; p < P; ++p)
    centre[p] = m[p];
  for (i = 0; i < n; ++i) {
    const __m128d root = _mm_set1_pd(z[i]);
    __m128d dev[P];
#pragma GCC unroll 4
    for (index_t p = 0; p < P; ++p)
      dev[p] = _mm_mul_pd(root, _mm_sub_pd(pair_of<D>(x, i, n, p), centre[p]));
    index_t at = 0;
#pragma GCC unroll 8
    for (index_t c = 0; c < D; ++c) {
      // variable c in both lanes, from the register (a store and a reload
      // of half of it would stall)
      const __m128d by = c % 2 == 0 ? _mm_unpacklo_pd(dev[c / 2], dev[c / 2])
                                    : _mm_unpackhi_pd(dev[c / 2], dev[c / 2]);
#pragma GCC unroll 4
      for (index_t p = 0; 2 * p <= c; ++p, ++at)
        t[at] = _mm_add_pd(t[at], _mm_mul_pd(dev[p], by));
    }
  }
  index_t at = 0, out = 0;
  for (index_t c = 0; c < D; ++c)
    for (index_t p = 0; 2 * p <= c; ++p, ++at) {
      double lanes[2];
      _mm_storeu_pd(lanes, t[at]);
      for (index_t j = 0; j < 2 && 2 * p + j <= c; ++j)
        upper[out++] = lanes[j];
    }
}
#endif

// The weighted sums for 1 to 5 variables, in pairs where the target has them.
template <index_t D>
void sums_for(index_t n, index_t d, const double *x, double *z, double total,
              double *mean, double *upper) {
#if defined(__SSE2__)
  (void)d;
  paired_sums<D>(n, x, z, total, mean, upper);
#else
  weighted_sums<D>(n, d, x, z, total, mean, upper);
#endif
}

// The weighted sums of d variables, the one entry: it picks the lane width
// (two lanes for 1 to 5 variables where the target has them, else one) and
// the compiled dimension.
void moment_sums(index_t n, index_t d, const double *x, double *z, double total,
                 double *mean, double *upper) {
  switch (d) {
  case 1: return sums_for<1>(n, d, x, z, total, mean, upper);
  case 2: return sums_for<2>(n, d, x, z, total, mean, upper);
  case 3: return sums_for<3>(n, d, x, z, total, mean, upper);
  case 4: return sums_for<4>(n, d, x, z, total, mean, upper);
  case 5: return sums_for<5>(n, d, x, z, total, mean, upper);
  default: return weighted_sums<0>(n, d, x, z, total, mean, upper);
  }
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
      which += (which.empty() ? "" : ", ") + m.name.number(j);
    throw std::invalid_argument("The posterior of components " + which +
                                " must be positive for some observation to estimate "
                                "their merged cluster from the data.");
  }
  Vector mean(d), upper(d * (d + 1) / 2);
  moment_sums(n, d, s.x, z.data(), total, mean.data(), upper.data());
  Matrix sigma(d * d);
  std::size_t at = 0;
  for (index_t c = 0; c < d; ++c)
    for (index_t r = 0; r <= c; ++r, ++at)
      sigma[r + c * d] = sigma[c + r * d] = upper[at];
  Moments out{pro, std::move(mean), std::move(sigma)};
  require_finite(out, parts, m.name);
  return out;
}

} // namespace parts

namespace {

// The mean and covariance (d x d) of rows 0 to n - 1 of the n x d x, each
// row weighted 1 / n.
void sample_moments(index_t n, index_t d, const double *x, double *mean, double *sigma) {
  parts::Vector z(n, 1.0), upper(d * (d + 1) / 2);
  // n itself, as the weights' row-order sum gives it
  double total = 0.0;
  for (index_t i = 0; i < n; ++i)
    total = total + z[i];
  parts::moment_sums(n, d, x, z.data(), total, mean, upper.data());
  std::size_t at = 0;
  for (index_t c = 0; c < d; ++c)
    for (index_t r = 0; r <= c; ++r, ++at)
      sigma[r + c * d] = sigma[c + r * d] = upper[at];
}

// Whether the d x d covariance s is numerically singular: a Cholesky pivot
// (what variable j keeps of its variance beyond the variables before it) at
// or below 1e-10 of its variance s_jj, or at or below 1e-14 of scale_j, the
// data's variance along j (rounding leaves a variable constant in a cluster
// a variance of about 1e-32 of its squared values, never exactly 0).
bool singular(const double *s, index_t d, const std::vector<double> &scale) {
  parts::Vector l(d * d, 0.0);
  for (index_t j = 0; j < d; ++j) {
    double pivot = s[j + j * d];
    for (index_t p = 0; p < j; ++p)
      pivot = pivot - l[j + p * d] * l[j + p * d];
    if (!(pivot > 1e-10 * s[j + j * d]) || !(pivot > 1e-14 * scale[j])) return true;
    l[j + j * d] = std::sqrt(pivot);
    for (index_t i = j + 1; i < d; ++i) {
      double v = s[i + j * d];
      for (index_t p = 0; p < j; ++p)
        v = v - l[i + p * d] * l[j + p * d];
      l[i + j * d] = v / l[j + j * d];
    }
  }
  return false;
}

// The first lambda of the ladder that leaves s (d x d, changed in place) not
// singular once lambda * scale is on its diagonal.
double add_ridge(double *s, index_t d, const std::vector<double> &scale, index_t which) {
  const std::vector<double> bare(s, s + d * d);
  double lambda = 1e-6;
  for (int step = 0; step <= 12; ++step, lambda = lambda * 10.0) {
    for (index_t j = 0; j < d; ++j)
      s[j + j * d] = bare[j + j * d] + lambda * scale[j];
    if (!singular(s, d, scale)) return lambda;
  }
  throw std::invalid_argument("The covariance of class " + std::to_string(which + 1) +
                              " stays singular with a ridge of 1e6 times the data's "
                              "variance; its observations must be finite.");
}

} // namespace

ClassGaussians class_gaussians(index_t n, index_t d, const double *x, const int *labels,
                               index_t k) {
  if (n == 0 || d == 0 || k == 0)
    throw std::invalid_argument(
        "A hard clustering needs observations, variables and classes.");
  std::vector<index_t> count(k, 0);
  for (index_t i = 0; i < n; ++i) {
    if (labels[i] < 0 || index_t(labels[i]) >= k)
      throw std::invalid_argument("Label " + std::to_string(labels[i]) + " of row " +
                                  std::to_string(i + 1) + " is not a class from 0 to " +
                                  std::to_string(k - 1) + ".");
    ++count[labels[i]];
  }
  ClassGaussians out{Mixture{k, d, std::vector<double>(k), std::vector<double>(d * k),
                             std::vector<double>(d * d * k)},
                     std::vector<double>(k, 0.0), std::vector<double>(d)};
  // the data's variances, 1 for a variable of one value (whose computed
  // variance is rounding)
  std::vector<double> whole(d * d), centre(d);
  sample_moments(n, d, x, centre.data(), whole.data());
  for (index_t j = 0; j < d; ++j) {
    const double *v = x + j * n;
    bool one_value = true;
    for (index_t i = 1; i < n && one_value; ++i)
      one_value = v[i] == v[0];
    out.scale[j] = one_value ? 1.0 : whole[j + j * d];
  }
  // each class's rows gathered in order, so that its sums read its rows only
  std::vector<std::vector<index_t>> rows(k);
  for (index_t c = 0; c < k; ++c) {
    if (count[c] == 0)
      throw std::invalid_argument("Class " + std::to_string(c) + " has no observation.");
    rows[c].reserve(count[c]);
  }
  for (index_t i = 0; i < n; ++i)
    rows[labels[i]].push_back(i);
  std::vector<double> part;
  for (index_t c = 0; c < k; ++c) {
    const index_t m = count[c];
    part.resize(m * d);
    for (index_t v = 0; v < d; ++v)
      for (index_t r = 0; r < m; ++r)
        part[r + v * m] = x[rows[c][r] + v * n];
    out.m.pro[c] = double(m) / double(n);
    double *sigma = out.m.sigma.data() + c * d * d;
    sample_moments(m, d, part.data(), out.m.mean.data() + c * d, sigma);
    if (m <= d || singular(sigma, d, out.scale))
      out.ridge[c] = add_ridge(sigma, d, out.scale, c);
  }
  return out;
}

} // namespace gauss
} // namespace kelvra
