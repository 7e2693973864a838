// Gaussian merging criteria: no R and no BLAS or LAPACK here, the small
// linear algebra is the core's own (linalg.h), so that values are the same
// on every build and in both doors.
#include "core.h"

#include "best_partner.h"
#include "engine_threads.h"
#include "gaussian.h"
#include "gaussian_input.h"
#include "gaussian_parts.h"
#include "linalg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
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

// About what a pair's criterion costs, in the thread team's units (some
// nanoseconds): a factor of the mean covariance, and the ridgeline's grid.
double pair_work(Criterion c, const Mixture &m) {
  const index_t d = m.d;
  const double factor = 64.0 + double(d) * double(d) * double(d);
  switch (c) {
  case BHAT: return factor;
  case RIDGE_RATIO: return 2000.0 * (factor + double(d) * double(d));
  case RIDGE_UNI: return 2000.0 * (factor + double(d) * double(d)) + factor;
  case DEMP: return 64.0 + 2.0 * double(m.n);
  }
  return factor;
}

// body(j) for j = 0 .. count-1 on run's threads, each j about work(j)
// units; an error of a body is the one of the first j that fails, as
// one thread going through them in order would meet it.
template <class Work, class Body>
void in_order(core::detail::Runner &run, index_t count, Work work, Body body) {
  std::vector<std::exception_ptr> error(run.size() > 1 ? count : 0);
  run.items_by(
      count, [&](index_t j) { return static_cast<long long>(work(j)); },
      [&](index_t j) {
        if (error.empty()) return body(j);
        try {
          body(j);
        } catch (...) {
          error[j] = std::current_exception();
        }
      });
  for (const std::exception_ptr &e : error)
    if (e) std::rethrow_exception(e);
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
                                  int threads, const Estimate &estimate);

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

std::vector<double> criterion_table(const Mixture &m, Criterion c, const core::Poll &poll,
                                    int threads) {
  require_dimensions(m, c);
  const std::vector<Cluster> cl = clusters_of(m, c);
  const index_t k = m.k;
  std::vector<double> out(k * k);
  const double each = pair_work(c, m);
  core::detail::Runner run(threads, poll);
  run.progress = core::Progress{0, 0.0, double(k) * double(k + 1) / 2 * each};
  in_order(
      run, k, [&](index_t a) { return double(k - a) * each; },
      [&](index_t a) {
        for (index_t b = a; b < k; ++b)
          out[a + b * k] = out[b + a * k] = criterion(c, cl[a], cl[b]);
      });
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
                                       const core::Poll &poll, int threads) {
  return merges_by(m, c, poll, threads,
                   [&](const std::vector<index_t> &parts) { return pooled(m, parts); });
}

std::vector<core::Pair> merge_sequence(const Mixture &m, const Sample &s, Criterion c,
                                       const core::Poll &poll, int threads) {
  require_sample(m, s);
  // DEMP reads the summed proportions and posteriors alone, which both rules
  // form alike: the data would be re-estimated for nothing. It compares the
  // mixture's own posterior where it has one, else the sample's.
  if (c == DEMP) {
    if (!m.z.empty()) return merge_sequence(m, c, poll, threads);
    Mixture with = m;
    set_posterior(with, s.z, s.z_size);
    return merge_sequence(with, c, poll, threads);
  }
  return merges_by(m, c, poll, threads, [&](const std::vector<index_t> &parts) {
    return weighted(m, s, parts);
  });
}

namespace {

// The criteria of a level, by slot: a cluster keeps the slot of the first
// of its parts, so slots rise with positions and a merge moves no value.
// Packed by columns of the upper triangle, (0, 1), (0, 2), (1, 2), ...
class Triangle {
public:
  explicit Triangle(index_t k) : values(k * (k - 1) / 2 + 1) {}
  double &at(index_t s, index_t t) { return values[t * (t - 1) / 2 + s]; }

private:
  std::vector<double> values;
};

template <class Estimate>
std::vector<core::Pair> merges_by(const Mixture &m, Criterion c, const core::Poll &poll,
                                  int threads, const Estimate &estimate) {
  require_dimensions(m, c);
  std::vector<Cluster> cl = clusters_of(m, c);
  const index_t k0 = m.k;
  if (k0 < 2) return {};
  Triangle value(k0);
  std::vector<index_t> slot(k0);
  for (index_t j = 0; j < k0; ++j)
    slot[j] = j;
  const double each = pair_work(c, m);
  {
    // reported as the merges are, in steps of k0, the first level's pairs
    // done as its share of them
    const double units = double(k0) * double(k0 - 1) / 2 * each;
    core::Poll first;
    if (poll)
      first = [&](const core::Progress &p) {
        poll_at(poll, 0, p.done / units * double(k0), double(k0));
      };
    core::detail::Runner run(threads, first);
    run.progress = core::Progress{0, 0.0, units};
    in_order(
        run, k0, [&](index_t a) { return double(k0 - 1 - a) * each; },
        [&](index_t a) {
          for (index_t b = a + 1; b < k0; ++b)
            value.at(a, b) = criterion(c, cl[a], cl[b]);
        });
  }
  // Each column b's best partner among a < b: the first largest of the
  // column, then the first column of the largest of those, is the first
  // largest criterion in the scan order (0, 1), (0, 2), (1, 2), (0, 3), ...
  // of the upper triangle by columns, as fpc's mergenormals() takes the
  // first of equal values (which(..., arr.ind = TRUE)[1, ]); NaN never wins.
  // Positions at or after b are no candidates of b: NaN there.
  const double none = std::numeric_limits<double>::quiet_NaN();
  const auto at = [&](index_t b, index_t a) {
    return a < b ? value.at(slot[a], slot[b]) : none;
  };
  std::vector<core::detail::Partner> partner(k0);
  std::vector<double> partner_value(k0);
  const auto find = [&](index_t b) {
    const auto p = core::detail::first_largest(b, b, [&](index_t a) { return at(b, a); });
    partner[b] = p.first;
    partner_value[b] = p.second;
  };
  for (index_t b = 0; b < k0; ++b)
    find(b);
  // the original components of each cluster, ascending: every joined
  // cluster is estimated from them, as moments() and reestimated() form the
  // clusters of a level
  std::vector<std::vector<index_t>> parts(k0);
  for (index_t j = 0; j < k0; ++j)
    parts[j] = {j};
  // a level's pairs take milliseconds: the poll after each merge is enough
  const core::Poll quiet;
  core::detail::Runner run(threads, quiet);
  const index_t per =
      std::max<index_t>(1, index_t(double(core::detail::thread_share) / each));
  std::vector<char> changed;
  std::vector<core::Pair> out;
  for (index_t k = k0; k >= 2; --k) {
    const long row = core::detail::first_best_row(partner_value);
    const core::Pair best =
        row < 0 ? core::no_pair() : core::Pair{partner[row], row, partner_value[row]};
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
    slot.erase(slot.begin() + b);
    // the joined cluster's pairs alone are new, taken in runs worth waking
    // a thread for: one item a pair, the threads would queue for the
    // counters of a level's fast pairs
    const index_t others = k - 1, runs = (others + per - 1) / per;
    in_order(
        run, runs,
        [&](index_t r) {
          return double(std::min(others, (r + 1) * per) - r * per) * each;
        },
        [&](index_t r) {
          for (index_t j = r * per; j < std::min(others, (r + 1) * per); ++j)
            if (j != a)
              value.at(slot[std::min(a, j)], slot[std::max(a, j)]) =
                  criterion(c, cl[std::min(a, j)], cl[std::max(a, j)]);
        });
    changed.assign(k - 1, 0);
    changed[a] = 1;
    core::detail::refresh_partners(partner, partner_value, changed, a, b, at, find);
    poll_at(poll, k0 - k + 1, double(k0 - k + 1), double(k0));
  }
  return out;
}

} // namespace

} // namespace gauss
} // namespace kelvra
