// The ridgeline of two Gaussian clusters (Ray and Lindsay): its ratio and
// whether it has a single mode, from a grid in alpha refined where the
// eigenvalues pack the modes.
#include "gaussian_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelvra {
namespace gauss {
namespace parts {

namespace {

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

} // namespace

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

} // namespace parts
} // namespace gauss
} // namespace kelvra
