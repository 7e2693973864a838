// Gaussian merging criteria: no R and no BLAS or LAPACK here, the small
// linear algebra is the core's own (linalg.h), so that values are the same
// on every build and in both doors.
#include "core.h"

#include "gaussian.h"
#include "linalg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelvra {
namespace gauss {

std::vector<double> covariance_factor(const std::vector<double> &s, index_t d,
                                      index_t which) {
  linalg::Matrix l;
  if (!linalg::cholesky_lower(s, d, l))
    throw std::invalid_argument("The covariance matrix of component " +
                                std::to_string(which + 1) +
                                " must be positive definite.");
  return l;
}

namespace {

using linalg::Matrix;
typedef std::vector<double> Vector;

const double inv_phi = 0.6180339887498948482; // (sqrt(5) - 1) / 2
const double alpha_tol = 1e-6;
// The grid reaches 1e-300 from alpha = 0, where tiny alphas are exact, but
// only 1e-12 from alpha = 1, where 1 - alpha keeps too few digits below
// that: a pair whose modes pack closer to 1 is taken the other way round
// (the ratio is symmetric). A ratio of variances along one direction beyond
// 1e280 leaves no room for the grid, and one beyond 1e10 both ways round
// packs modes at both ends: both are refused.
const double floor0 = 1e-300, floor1 = 1e-12;
const double widest = 1e280, both_ways = 1e10;

// A cluster's Gaussian with the factor every criterion of it needs.
struct Cluster {
  double pro;
  Vector mean;
  Matrix sigma;
  Matrix chol; // lower triangle, sigma = chol * chol'
  double log_det;
  Vector z; // the summed posterior of its components, for DEMP only
};

Cluster make_cluster(double pro, Vector mean, Matrix sigma, index_t which) {
  const index_t d = mean.size();
  Cluster c{pro, std::move(mean), std::move(sigma), Matrix(), 0.0, Vector()};
  c.chol = covariance_factor(c.sigma, d, which);
  c.log_det = linalg::log_det_of_factor(c.chol, d);
  return c;
}

// The summed posterior columns of the original components `parts`, in
// their order; empty where the mixture has no posterior.
Vector summed_posterior(const Mixture &m, const std::vector<index_t> &parts) {
  const index_t n = m.n;
  if (m.z.empty()) return Vector();
  Vector z(n, 0.0);
  for (index_t j : parts)
    for (index_t i = 0; i < n; ++i)
      z[i] = z[i] + m.z[i + j * n];
  return z;
}

std::vector<Cluster> clusters_of(const Mixture &m, Criterion c) {
  std::vector<Cluster> out;
  const index_t d = m.d;
  for (index_t j = 0; j < m.k; ++j) {
    Vector mean(m.mean.begin() + j * d, m.mean.begin() + (j + 1) * d);
    Matrix sigma(m.sigma.begin() + j * d * d, m.sigma.begin() + (j + 1) * d * d);
    out.push_back(make_cluster(m.pro[j], std::move(mean), std::move(sigma), j));
    // DEMP alone reads the posterior: a copy of it for nothing is a share
    // of a large fit's merging
    if (c == DEMP && !m.z.empty())
      out.back().z.assign(m.z.begin() + j * m.n, m.z.begin() + (j + 1) * m.n);
  }
  return out;
}

Vector difference(const Vector &x, const Vector &y) {
  Vector out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    out[i] = x[i] - y[i];
  return out;
}

// exp(-D), D the Bhattacharyya distance of the two Gaussians. O(d^3).
double bhat(const Cluster &a, const Cluster &b) {
  const index_t d = a.mean.size();
  Matrix s(d * d);
  for (index_t i = 0; i < d * d; ++i)
    s[i] = 0.5 * (a.sigma[i] + b.sigma[i]);
  const Matrix l = covariance_factor(s, d, 0);
  const Vector w = linalg::solve_lower(l, d, difference(b.mean, a.mean));
  const double log_det = linalg::log_det_of_factor(l, d);
  const double dist =
      0.125 * linalg::dot(w, w) + 0.5 * (log_det - 0.5 * (a.log_det + b.log_det));
  return std::exp(-dist);
}

// The pair in coordinates where a's covariance is the identity and b's is
// diagonal (lambda): the ridgeline is affine equivariant, so its points are
// z_i(alpha) = alpha mu_i / ((1 - alpha) lambda_i + alpha), and the log
// density along it, up to a constant common to both components, costs O(d).
struct Ridge {
  std::vector<double> mu, lambda, inv_lambda;
  double log_pa, log_pb_det;

  double log_density(double alpha) const {
    double qa = 0.0, qb = 0.0;
    const double beta = 1.0 - alpha;
    for (std::size_t i = 0; i < mu.size(); ++i) {
      const double z = alpha * mu[i] / (beta * lambda[i] + alpha);
      const double r = z - mu[i];
      qa += z * z;
      qb += r * r * inv_lambda[i];
    }
    const double la = log_pa - 0.5 * qa, lb = log_pb_det - 0.5 * qb;
    const double hi = std::max(la, lb), lo = std::min(la, lb);
    // the smaller term is below the larger one's last digit: no exp, no log
    if (!(lo - hi > -40.0)) return hi;
    return hi + std::log1p(std::exp(lo - hi));
  }
};

Ridge ridge_of(const Cluster &a, const Cluster &b) {
  const index_t d = a.mean.size();
  const Matrix whitened = linalg::whiten(a.chol, d, b.sigma);
  Vector lambda;
  Matrix q;
  linalg::eigen_symmetric(whitened, d, lambda, q);
  const Vector w = linalg::solve_lower(a.chol, d, difference(b.mean, a.mean));
  Vector mu(d);
  for (index_t j = 0; j < d; ++j) {
    double t = 0.0;
    for (index_t i = 0; i < d; ++i)
      t = t + q[i + j * d] * w[i];
    mu[j] = t;
  }
  double log_lambda = 0.0;
  for (double l : lambda)
    log_lambda = log_lambda + std::log(l);
  Ridge r{mu, lambda, Vector(), std::log(a.pro), std::log(b.pro) - 0.5 * log_lambda};
  for (double l : r.lambda)
    r.inv_lambda.push_back(1.0 / l);
  return r;
}

// The grid: 1,000 even steps in alpha, and 40 points per decade towards an
// end where a much narrower (lambda_i small) or wider (lambda_i large)
// component packs its mode: z_i moves at alpha ~ lambda_i near 0 and at
// 1 - alpha ~ 1 / lambda_i near 1, down to floor0 and floor1. Tails the
// eigenvalues do not need are left out: they hold no mode.
std::vector<double> alpha_grid(const std::vector<double> &lambda) {
  const int uniform = 1000;
  const double step = 1.0 / uniform;
  // 40 points per decade from just below step down to floor0, largest first
  static const std::vector<double> tail = [] {
    std::vector<double> t;
    for (int j = 40 * 3 + 1; j <= 40 * 300; ++j)
      t.push_back(std::pow(10.0, -j / 40.0));
    return t;
  }();
  const double lo = *std::min_element(lambda.begin(), lambda.end());
  const double hi = *std::max_element(lambda.begin(), lambda.end());
  const double near0 = std::max(floor0 * 10, std::min(step, lo / 100));
  const double near1 = std::max(floor1, std::min(step, 1.0 / (100 * hi)));
  std::size_t n0 = 0, n1 = 0;
  while (near0 < step && n0 < tail.size() && tail[n0] >= near0 / 10)
    ++n0;
  while (near1 < step && n1 < tail.size() && tail[n1] >= near1 / 10)
    ++n1;
  std::vector<double> g;
  g.reserve(uniform + 1 + n0 + n1);
  g.push_back(0.0);
  for (std::size_t j = n0; j-- > 0;)
    g.push_back(tail[j]);
  for (int i = 1; i < uniform; ++i)
    g.push_back(double(i) * step);
  for (std::size_t j = 0; j < n1; ++j)
    g.push_back(1.0 - tail[j]);
  g.push_back(1.0);
  return g;
}

// Golden-section search for the largest (sign 1) or smallest (sign -1) value
// of f on [lo, hi], to alpha_tol or a thousandth of the bracket, whichever is
// finer (the tails' brackets are narrower than alpha_tol); returns the value.
template <class F> double golden(const F &f, double lo, double hi, double sign) {
  const double tol = std::min(alpha_tol, 1e-3 * (hi - lo));
  double x1 = hi - inv_phi * (hi - lo), x2 = lo + inv_phi * (hi - lo);
  double f1 = sign * f(x1), f2 = sign * f(x2);
  // 0.618^60 < 1e-12: the cap only stops a bracket rounding keeps from shrinking
  for (int step = 0; hi - lo > tol && step < 60; ++step) {
    if (f1 >= f2) {
      hi = x2, x2 = x1, f2 = f1;
      x1 = hi - inv_phi * (hi - lo), f1 = sign * f(x1);
    } else {
      lo = x1, x1 = x2, f1 = f2;
      x2 = lo + inv_phi * (hi - lo), f2 = sign * f(x2);
    }
  }
  return sign * std::max(f1, f2);
}

// The bracket of grid point i, and the refined extreme there (never worse
// than the grid value itself).
template <class F>
double refine(const F &f, const std::vector<double> &g, const std::vector<double> &v,
              std::size_t i, double sign) {
  const std::size_t lo = i == 0 ? 0 : i - 1, hi = std::min(i + 1, g.size() - 1);
  const double found = golden(f, g[lo], g[hi], sign);
  return sign > 0 ? std::max(found, v[i]) : std::min(found, v[i]);
}

// Grid positions of the modes of v (log densities), in order. Where the
// density is flat (towards an end, on the dense part of the grid) rounding
// alone makes small bumps; a dip shallower than 1e-9 in log density between
// two local maxima is such a bump, and the lower maximum is dropped.
std::vector<std::size_t> grid_modes(const std::vector<double> &v) {
  const double bump = 1e-9;
  const std::size_t n = v.size();
  std::vector<std::size_t> modes;
  std::vector<double> dips; // dips[j]: the lowest value between modes j and j + 1
  double low = v[0];
  for (std::size_t i = 0; i < n; ++i) {
    low = std::min(low, v[i]);
    const bool up = i == 0 || v[i] > v[i - 1];
    const bool down = i + 1 == n || v[i] >= v[i + 1];
    if (!(up && down)) continue;
    if (!modes.empty()) dips.push_back(low);
    modes.push_back(i);
    low = v[i];
    // the newest mode and the one before it are one mode if the dip between
    // them is a bump; dropping one may make the previous dip a bump too
    while (modes.size() > 1) {
      const std::size_t b = modes.back(), a = modes[modes.size() - 2];
      const double dip = dips.back();
      if (std::min(v[a], v[b]) - dip >= bump) break;
      modes.pop_back();
      dips.pop_back();
      if (v[b] > v[a]) {
        // b takes a's place: the dip before a now lies before b
        modes.back() = b;
        if (!dips.empty()) dips.back() = std::min(dips.back(), dip);
      } else {
        // a stays: the dip after it runs on past b
        low = std::min(low, dip);
      }
    }
  }
  return modes;
}

std::string short_number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

// The ridge of a and b, or of b and a where that keeps the modes off the end
// alpha = 1; an error where no order fits the grid.
Ridge fitting_ridge(const Cluster &a, const Cluster &b) {
  Ridge r = ridge_of(a, b);
  const double lo = *std::min_element(r.lambda.begin(), r.lambda.end());
  const double hi = *std::max_element(r.lambda.begin(), r.lambda.end());
  if (!(lo * widest >= 1.0 && hi <= widest) || (lo * both_ways < 1.0 && hi > both_ways))
    throw std::invalid_argument(
        "The ridgeline ratio needs the variances of two clusters, along every "
        "direction, within a factor of 1e280 of each other, and not more than 1e10 "
        "apart both ways; a pair here has ratios from " +
        short_number(lo) + " to " + short_number(hi) + ".");
  if (1.0 / (100 * hi) < floor1) r = ridge_of(b, a);
  return r;
}

// The ridge of a pair, its log density on the grid and the grid's modes
// (none where the density is NaN somewhere).
struct RidgeGrid {
  Ridge r;
  std::vector<double> g, v;
  std::vector<std::size_t> modes;
};

RidgeGrid ridge_grid(const Cluster &a, const Cluster &b) {
  RidgeGrid out{fitting_ridge(a, b), {}, {}, {}};
  out.g = alpha_grid(out.r.lambda);
  for (double alpha : out.g)
    out.v.push_back(out.r.log_density(alpha));
  for (double x : out.v)
    if (std::isnan(x)) return out;
  out.modes = grid_modes(out.v);
  return out;
}

// The ridgeline ratio: the lowest density between the modes nearest the two
// ends over the lower of those two modes; 1 for a single mode.
double ridge_ratio(const Cluster &a, const Cluster &b) {
  const RidgeGrid rg = ridge_grid(a, b);
  if (rg.modes.empty()) return std::numeric_limits<double>::quiet_NaN();
  const Ridge &r = rg.r;
  const std::vector<double> &g = rg.g, &v = rg.v;
  const auto f = [&r](double alpha) { return r.log_density(alpha); };
  const std::size_t first = rg.modes.front(), last = rg.modes.back();
  if (first == last) return 1.0;
  std::size_t low = first;
  for (std::size_t i = first; i <= last; ++i)
    if (v[i] < v[low]) low = i;
  const double top = std::min(refine(f, g, v, first, 1.0), refine(f, g, v, last, 1.0));
  const double bottom = refine(f, g, v, low, -1.0);
  return std::min(1.0, std::exp(bottom - top));
}

// The Bhattacharyya bound of a pair whose mixture has a single mode along
// the ridgeline (the grid's), the bound minus 1 otherwise.
double ridge_uni(const Cluster &a, const Cluster &b) {
  const RidgeGrid rg = ridge_grid(a, b);
  if (rg.modes.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double value = bhat(a, b);
  return rg.modes.size() == 1 ? value : value - 1.0;
}

// The posterior mass of b on the observations where a's posterior is at
// least b's, over n times b's proportion, as fpc's confusion() takes it.
double confusion(const Cluster &a, const Cluster &b) {
  const std::size_t n = a.z.size();
  double t = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (!(a.z[i] < b.z[i])) t = t + b.z[i];
  return t / (double(n) * b.pro);
}

// Hennig's DEMP of a pair, the larger of its two confusions.
double demp(const Cluster &a, const Cluster &b) {
  return std::max(confusion(a, b), confusion(b, a));
}

double criterion(Criterion c, const Cluster &a, const Cluster &b) {
  switch (c) {
  case BHAT: return bhat(a, b);
  case RIDGE_RATIO: return ridge_ratio(a, b);
  case RIDGE_UNI: return ridge_uni(a, b);
  case DEMP: return demp(a, b);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

void poll_at(const core::Poll &poll, index_t merge, double done, double total) {
  if (poll) poll(core::Progress{merge, done, total});
}

// A cluster's Gaussian before it is factored.
struct Moments {
  double pro;
  Vector mean;
  Matrix sigma;
};

// A merged cluster's moments beyond the largest double are an overflow, not
// a covariance that fails to be positive definite.
void require_finite(const Moments &g, const std::vector<index_t> &parts) {
  bool finite = std::isfinite(g.pro);
  for (double x : g.mean)
    finite = finite && std::isfinite(x);
  for (double x : g.sigma)
    finite = finite && std::isfinite(x);
  if (finite) return;
  std::string which;
  for (index_t j : parts)
    which += (which.empty() ? "" : ", ") + std::to_string(j + 1);
  throw std::range_error("Merging components " + which +
                         " overflows: their summed proportion, pooled mean or pooled "
                         "covariance is beyond the largest double. Give proportions "
                         "that sum to 1, and means and covariances on a smaller scale.");
}

// The moment-matched Gaussian of the original components `parts` (0-based,
// ascending): summed proportion, pooled mean, pooled covariance plus the
// spread of the means, each sum over the parts in their order. A single
// part is that component as it is. O(|parts| d^2).
Moments pooled(const Mixture &m, const std::vector<index_t> &parts) {
  const index_t d = m.d;
  const auto mean_of = [&](index_t j, index_t i) { return m.mean[i + j * d]; };
  if (parts.size() == 1) {
    const index_t j = parts[0];
    return Moments{
        m.pro[j], Vector(m.mean.begin() + j * d, m.mean.begin() + (j + 1) * d),
        Matrix(m.sigma.begin() + j * d * d, m.sigma.begin() + (j + 1) * d * d)};
  }
  double pro = 0.0;
  for (index_t j : parts)
    pro = pro + m.pro[j];
  Vector w;
  for (index_t j : parts)
    w.push_back(m.pro[j] / pro);
  Vector mean(d, 0.0);
  for (std::size_t p = 0; p < parts.size(); ++p)
    for (index_t i = 0; i < d; ++i)
      mean[i] = mean[i] + w[p] * mean_of(parts[p], i);
  // the upper triangle, mirrored: the pooled covariance is symmetric
  Matrix sigma(d * d, 0.0);
  Vector dev(d);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const index_t j = parts[p];
    for (index_t i = 0; i < d; ++i)
      dev[i] = mean_of(j, i) - mean[i];
    for (index_t c = 0; c < d; ++c)
      for (index_t r = 0; r <= c; ++r) {
        const double v = m.sigma[r + c * d + j * d * d] + dev[r] * dev[c];
        sigma[r + c * d] = sigma[r + c * d] + w[p] * v;
      }
  }
  for (index_t c = 0; c < d; ++c)
    for (index_t r = c + 1; r < d; ++r)
      sigma[r + c * d] = sigma[c + r * d];
  Moments out{pro, std::move(mean), std::move(sigma)};
  require_finite(out, parts);
  return out;
}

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

// The clusters of `clusters` by estimate(parts), as a Mixture.
template <class Estimate>
Mixture mixture_of_clusters(const Mixture &m,
                            const std::vector<std::vector<index_t>> &clusters,
                            const Estimate &estimate) {
  Mixture out{index_t(clusters.size()), m.d, {}, {}, {}};
  for (const std::vector<index_t> &parts : clusters) {
    if (parts.empty())
      throw std::invalid_argument("a merged cluster must have components");
    for (index_t j : parts)
      if (j >= m.k)
        throw std::invalid_argument(
            "a merged cluster's component is not one of the mixture's");
    const Moments g = estimate(parts);
    out.pro.push_back(g.pro);
    out.mean.insert(out.mean.end(), g.mean.begin(), g.mean.end());
    out.sigma.insert(out.sigma.end(), g.sigma.begin(), g.sigma.end());
  }
  return out;
}

// The merges under criterion c, each joined cluster estimate(parts) from its
// original components, ascending.
template <class Estimate>
std::vector<core::Pair> merges_by(const Mixture &m, Criterion c, const core::Poll &poll,
                                  const Estimate &estimate);

} // namespace

// Every criterion compares densities in at least one dimension; DEMP
// compares posteriors too.
void require_dimensions(const Mixture &m, Criterion c) {
  if (m.d == 0 && m.k > 0)
    throw std::invalid_argument("The mixture's components must have at least one "
                                "dimension; these have none.");
  if (c == DEMP && (m.n < 1 || index_t(m.z.size()) != m.n * m.k))
    throw std::invalid_argument("The Gaussian criterion \"demp\" needs the posterior "
                                "of the components, one column per component.");
}

std::vector<double> criterion_table(const Mixture &m, Criterion c,
                                    const core::Poll &poll) {
  require_dimensions(m, c);
  const std::vector<Cluster> cl = clusters_of(m, c);
  const index_t k = m.k;
  std::vector<double> out(k * k);
  for (index_t a = 0; a < k; ++a) {
    poll_at(poll, 0, double(a), double(k));
    for (index_t b = a; b < k; ++b)
      out[a + b * k] = out[b + a * k] = criterion(c, cl[a], cl[b]);
  }
  return out;
}

Mixture moments(const Mixture &m, const std::vector<std::vector<index_t>> &clusters) {
  return mixture_of_clusters(
      m, clusters, [&](const std::vector<index_t> &parts) { return pooled(m, parts); });
}

void require_sample(const Mixture &m, const Sample &s) {
  if (s.n < 1 || index_t(s.x_size) != s.n * m.d || index_t(s.z_size) != s.n * m.k)
    throw std::invalid_argument("the data and the posterior must have one row per "
                                "observation, one column per variable and per "
                                "component");
}

Mixture reestimated(const Mixture &m, const Sample &s,
                    const std::vector<std::vector<index_t>> &clusters) {
  require_sample(m, s);
  return mixture_of_clusters(m, clusters, [&](const std::vector<index_t> &parts) {
    return weighted(m, s, parts);
  });
}

std::vector<core::Pair> merge_sequence(const Mixture &m, Criterion c,
                                       const core::Poll &poll) {
  return merges_by(m, c, poll,
                   [&](const std::vector<index_t> &parts) { return pooled(m, parts); });
}

std::vector<core::Pair> merge_sequence(const Mixture &m, const Sample &s, Criterion c,
                                       const core::Poll &poll) {
  require_sample(m, s);
  // DEMP reads the summed proportions and posteriors alone, which both rules
  // form alike: the data would be re-estimated for nothing
  if (c == DEMP) return merge_sequence(m, c, poll);
  return merges_by(m, c, poll, [&](const std::vector<index_t> &parts) {
    return weighted(m, s, parts);
  });
}

namespace {

template <class Estimate>
std::vector<core::Pair> merges_by(const Mixture &m, Criterion c, const core::Poll &poll,
                                  const Estimate &estimate) {
  require_dimensions(m, c);
  std::vector<Cluster> cl = clusters_of(m, c);
  const index_t k0 = m.k;
  // upper triangle of the current level's criteria: value[a][b], a < b
  std::vector<std::vector<double>> value(k0, std::vector<double>(k0, 0.0));
  for (index_t a = 0; a < k0; ++a) {
    poll_at(poll, 0, double(a), double(k0));
    for (index_t b = a + 1; b < k0; ++b)
      value[a][b] = criterion(c, cl[a], cl[b]);
  }
  // the original components of each cluster, ascending: every joined
  // cluster is estimated from them, as moments() and reestimated() form the
  // clusters of a level
  std::vector<std::vector<index_t>> parts(k0);
  for (index_t j = 0; j < k0; ++j)
    parts[j] = {j};
  std::vector<core::Pair> out;
  for (index_t k = k0; k >= 2; --k) {
    // scan order (0, 1), (0, 2), (1, 2), (0, 3), ...: by columns of the
    // upper triangle, as fpc's mergenormals() takes the first of equal
    // values (which(..., arr.ind = TRUE)[1, ]); NaN never wins
    core::Pair best = core::no_pair();
    for (index_t b = 1; b < k; ++b)
      for (index_t a = 0; a < b; ++a)
        if (value[a][b] > best.value) best = core::Pair{long(a), long(b), value[a][b]};
    if (best.a < 0 && k > 2) throw core::no_comparable_pair(k);
    out.push_back(best);
    if (k == 2) break;
    const index_t a = index_t(best.a), b = index_t(best.b);
    std::vector<index_t> both;
    std::merge(parts[a].begin(), parts[a].end(), parts[b].begin(), parts[b].end(),
               std::back_inserter(both));
    parts[a] = std::move(both);
    parts.erase(parts.begin() + b);
    Moments g = estimate(parts[a]);
    cl[a] = make_cluster(g.pro, std::move(g.mean), std::move(g.sigma), a);
    if (c == DEMP) cl[a].z = summed_posterior(m, parts[a]);
    cl.erase(cl.begin() + b);
    value.erase(value.begin() + b);
    for (auto &row : value)
      row.erase(row.begin() + b);
    for (index_t j = 0; j + 1 < k; ++j) {
      if (j == a) continue;
      const double v = criterion(c, cl[std::min(a, j)], cl[std::max(a, j)]);
      value[std::min(a, j)][std::max(a, j)] = v;
    }
    poll_at(poll, k0 - k + 1, double(k0 - k + 1), double(k0));
  }
  return out;
}

} // namespace

} // namespace gauss
} // namespace kelvra
