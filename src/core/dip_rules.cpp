// The dip rules with R's arithmetic where R defines the value: the table's
// interpolation is dip.test()'s, its approx() and mean() R's, so that the
// R door's p-values stay diptest's to the bit.
#include "dip_rules.h"

#include "dip.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace kelvra {
namespace core {

namespace {

// R's mean() of doubles: a long double sum over the count, corrected by the
// mean of the residuals where finite.
double r_mean(const std::vector<double> &v) {
  const index_t n = v.size();
  long double s = 0;
  for (double x : v)
    s += x;
  s /= n;
  if (std::isfinite(double(s))) {
    long double t = 0;
    for (double x : v)
      t += x - s;
    s += t / n;
  }
  return double(s);
}

// R's approx(x, y, xout = v, rule = 2)$y: the points sorted stably by x,
// equal x collapsed to their y's mean (regularize.values()), then R's
// bisection and linear interpolation (approx1()); the end values outside.
double r_approx(const std::vector<double> &x, const std::vector<double> &y, double v) {
  if (std::isnan(v)) return v;
  std::vector<index_t> order(x.size());
  std::iota(order.begin(), order.end(), index_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](index_t a, index_t b) { return x[a] < x[b]; });
  std::vector<double> ux, uy, group;
  for (index_t i = 0; i < order.size();) {
    const double at = x[order[i]];
    group.clear();
    for (; i < order.size() && x[order[i]] == at; ++i)
      group.push_back(y[order[i]]);
    ux.push_back(at);
    uy.push_back(r_mean(group));
  }
  index_t i = 0, j = ux.size() - 1;
  if (v < ux[i]) return uy[i];
  if (v > ux[j]) return uy[j];
  while (i + 1 < j) {
    const index_t mid = (i + j) / 2;
    if (v < ux[mid])
      j = mid;
    else
      i = mid;
  }
  if (v == ux[j]) return uy[j];
  if (v == ux[i]) return uy[i];
  return uy[i] + (uy[j] - uy[i]) * ((v - ux[i]) / (ux[j] - ux[i]));
}

// Values drawn between two dips' counts: a few milliseconds of draws, and
// the memory of one batch whatever M is.
const index_t values_per_batch = index_t(1) << 16;

void require_finite(const double *y, index_t n) {
  for (index_t i = 0; i < n; ++i)
    if (!std::isfinite(y[i])) throw std::invalid_argument("`y` must be finite");
}

} // namespace

DipTable dip_table(const double *sizes, index_t rows, const double *probs, index_t cols,
                   const double *quantiles, index_t cells) {
  if (rows == 0 || cols == 0 || cells != rows * cols)
    throw std::invalid_argument("the dip table must hold one row of quantiles per size "
                                "and one column per probability");
  DipTable t;
  for (index_t r = 0; r < rows; ++r) {
    const double n = sizes[r];
    if (!(n >= 1 && n < 1e15) || n != std::floor(n) || (r > 0 && !(sizes[r - 1] < n)))
      throw std::invalid_argument(
          "the dip table's sizes must be increasing whole numbers");
    t.sizes.push_back(index_t(n));
  }
  t.probs.assign(probs, probs + cols);
  t.quantiles.assign(quantiles, quantiles + cells);
  return t;
}

double dip_test_pvalue(double dip, index_t n, const DipTable &t) {
  if (n <= 3) return 1;
  const index_t rows = t.sizes.size(), cols = t.probs.size();
  // the rows about n (findInterval()); an end row alone outside the table
  // (diptest's starts at its n = 4)
  index_t i0 = rows - 1, i1 = rows - 1;
  double f = 0;
  if (n < t.sizes.front()) {
    i0 = i1 = 0;
  } else if (n < t.sizes.back()) {
    i0 = index_t(std::upper_bound(t.sizes.begin(), t.sizes.end(), n) - t.sizes.begin()) -
         1;
    i1 = i0 + 1;
    f = double(n - t.sizes[i0]) / double(t.sizes[i1] - t.sizes[i0]);
  }
  const double r0 = std::sqrt(double(t.sizes[i0])), r1 = std::sqrt(double(t.sizes[i1]));
  std::vector<double> x(cols);
  for (index_t j = 0; j < cols; ++j) {
    const double y0 = r0 * t.quantiles[i0 + j * rows];
    const double y1 = r1 * t.quantiles[i1 + j * rows];
    x[j] = y0 + f * (y1 - y0);
  }
  return 1 - r_approx(x, t.probs, std::sqrt(double(n)) * dip);
}

double dip_test_pvalue_of(double *x, index_t n, const DipTable &t) {
  require_finite(x, n);
  DipWorkspace work;
  return dip_test_pvalue(dip_of_unsorted(x, n, work), n, t);
}

bool single_mode(const double *v, index_t n) {
  index_t i = 1;
  while (i < n && !(v[i] - v[i - 1] < 0))
    ++i;
  for (; i < n; ++i)
    if (!(v[i] - v[i - 1] <= 0)) return false;
  return true;
}

double tantrum_pvalue(const double *y, index_t n, double first, index_t M,
                      const Density &density, const Draws &draw) {
  require_finite(y, n);
  if (n < 2) throw std::invalid_argument("`y` must hold at least two values");
  if (!(first > 0) || !std::isfinite(first))
    throw std::invalid_argument("`bw` must be a positive finite number");
  // fpc's steps: a tenth of the first bandwidth each, not of the last
  const double step = first / 10;
  double bw = first;
  std::vector<double> values;
  for (;;) {
    density(bw, values);
    if (single_mode(values.data(), values.size())) break;
    bw = bw + step;
    if (!std::isfinite(bw))
      throw std::runtime_error(
          "no finite bandwidth gives the density estimate a single mode");
  }
  DipWorkspace work;
  std::vector<double> own(y, y + n);
  const double observed = dip_of_unsorted(own.data(), n, work);
  const index_t batch = std::max(index_t(1), std::min(M, values_per_batch / n));
  std::vector<double> drawn(batch * n);
  index_t at_least = 0;
  for (index_t done = 0; done < M;) {
    const index_t b = std::min(batch, M - done);
    draw(bw, drawn.data(), b);
    for (index_t s = 0; s < b; ++s)
      if (dip_of_unsorted(drawn.data() + s * n, n, work) >= observed) ++at_least;
    done += b;
  }
  return (1 + double(at_least)) / (1 + double(M));
}

std::vector<double> merge_pvalues(const int *classes, index_t n, const int *sides,
                                  index_t k, index_t merges, double cutoff,
                                  const MergeTest &test) {
  std::vector<double> p;
  std::vector<index_t> rows;
  std::vector<char> first;
  for (index_t s = 0; s < merges; ++s) {
    const int *side = sides + s * k;
    rows.clear();
    first.clear();
    index_t in_first = 0;
    for (index_t i = 0; i < n; ++i) {
      const int c = classes[i];
      if (c < 0 || index_t(c) >= k || side[c] == 0) continue;
      rows.push_back(i);
      first.push_back(side[c] == 1);
      in_first += side[c] == 1;
    }
    const index_t in_second = rows.size() - in_first;
    p.push_back(std::min(in_first, in_second) < 2 ? 1.0 : test(rows, first));
    if (p.back() < cutoff) break;
  }
  return p;
}

index_t dip_rule_k(const std::vector<double> &p, index_t k, double cutoff) {
  return !p.empty() && p.back() < cutoff ? k - p.size() + 1 : 1;
}

} // namespace core
} // namespace kelvra
