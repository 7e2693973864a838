// Gaussian merging criteria: no R and no BLAS or LAPACK here, the small
// linear algebra is the core's own (linalg.h), so that values are the same
// on every build and in both doors.
#include "core.h"

#include "gaussian.h"
#include "gaussian_input.h"
#include "gaussian_parts.h"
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

namespace {

// l = the lower Cholesky factor of s, into the caller's storage.
void factor_into(const std::vector<double> &s, index_t d, index_t which,
                 const core::Naming &name, linalg::Matrix &l) {
  if (!linalg::cholesky_lower(s, d, l))
    throw std::invalid_argument("The covariance matrix of component " +
                                name.number(which) + " must be positive definite.");
}

} // namespace

std::vector<double> covariance_factor(const std::vector<double> &s, index_t d,
                                      index_t which, const core::Naming &name) {
  linalg::Matrix l;
  factor_into(s, d, which, name, l);
  return l;
}

// Shared with the ridgeline and the data files.
namespace parts {

Vector difference(const Vector &x, const Vector &y) {
  Vector out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    out[i] = x[i] - y[i];
  return out;
}

// exp(-D), D the Bhattacharyya distance of the two Gaussians. O(d^3).
double bhat(const Cluster &a, const Cluster &b) {
  const index_t d = a.mean.size();
  // storage kept from pair to pair: a hierarchy takes O(k^2) of them, and
  // four allocations a pair were most of a small fit's time
  thread_local Matrix s, l;
  thread_local Vector w;
  s.resize(d * d);
  for (index_t i = 0; i < d * d; ++i)
    s[i] = 0.5 * (a.sigma[i] + b.sigma[i]);
  // the mean of two positive definite covariances is one: this names no
  // component a user gave
  factor_into(s, d, 0, core::Naming{"x", 1}, l);
  w.resize(d);
  for (index_t i = 0; i < d; ++i)
    w[i] = b.mean[i] - a.mean[i];
  linalg::solve_lower_in_place(l.data(), d, w.data());
  const double log_det = linalg::log_det_of_factor(l, d);
  const double dist =
      0.125 * linalg::dot(w, w) + 0.5 * (log_det - 0.5 * (a.log_det + b.log_det));
  return std::exp(-dist);
}

// A merged cluster's moments beyond the largest double are an overflow, not
// a covariance that fails to be positive definite.
void require_finite(const Moments &g, const std::vector<index_t> &parts,
                    const core::Naming &name) {
  bool finite = std::isfinite(g.pro);
  for (double x : g.mean)
    finite = finite && std::isfinite(x);
  for (double x : g.sigma)
    finite = finite && std::isfinite(x);
  if (finite) return;
  std::string which;
  for (index_t j : parts)
    which += (which.empty() ? "" : ", ") + name.number(j);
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
  require_finite(out, parts, m.name);
  return out;
}

} // namespace parts

namespace {

using namespace parts;

Cluster make_cluster(double pro, Vector mean, Matrix sigma, index_t which,
                     const core::Naming &name) {
  const index_t d = mean.size();
  Cluster c{pro, std::move(mean), std::move(sigma), Matrix(), 0.0, Vector()};
  c.chol = covariance_factor(c.sigma, d, which, name);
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
    out.push_back(make_cluster(m.pro[j], std::move(mean), std::move(sigma), j, m.name));
    // DEMP alone reads the posterior: a copy of it for nothing is a share
    // of a large fit's merging
    if (c == DEMP && !m.z.empty())
      out.back().z.assign(m.z.begin() + j * m.n, m.z.begin() + (j + 1) * m.n);
  }
  return out;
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
  // form alike: the data would be re-estimated for nothing. It compares the
  // mixture's own posterior where it has one, else the sample's.
  if (c == DEMP) {
    if (!m.z.empty()) return merge_sequence(m, c, poll);
    Mixture with = m;
    set_posterior(with, s.z, s.z_size);
    return merge_sequence(with, c, poll);
  }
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
    cl[a] = make_cluster(g.pro, std::move(g.mean), std::move(g.sigma), a, m.name);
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
