// The suggestion rules, with R's arithmetic: the running total and the sums
// accumulated in long double as R's cumsum(), sum() and mean() do, and the
// fit's residuals by the Householder steps of R's qr() and qr.resid()
// (LINPACK's dqrdc2 and dqrsl on the reference BLAS), so that the rule
// chooses among the same numbers in both doors.
#include "suggest.h"

#include <cmath>

namespace kelvra {
namespace core {

namespace {

typedef long double wide;

// The reference BLAS's dnrm2 (Blue's accumulators): a plain root of the sum
// of squares unless some values are tiny or huge.
double nrm2(const double *x, index_t n) {
  const double tsml = std::ldexp(1.0, -511), tbig = std::ldexp(1.0, 486);
  const double ssml = std::ldexp(1.0, 537), sbig = std::ldexp(1.0, -538);
  double asml = 0, amed = 0, abig = 0;
  bool notbig = true;
  for (index_t i = 0; i < n; ++i) {
    const double ax = std::fabs(x[i]);
    if (ax > tbig) {
      abig += (ax * sbig) * (ax * sbig);
      notbig = false;
    } else if (ax < tsml) {
      if (notbig) asml += (ax * ssml) * (ax * ssml);
    } else {
      amed += ax * ax;
    }
  }
  double scl = 1, sumsq = amed;
  if (abig > 0) {
    if (amed > 0 || std::isnan(amed)) abig += (amed * sbig) * sbig;
    scl = 1 / sbig;
    sumsq = abig;
  } else if (asml > 0) {
    if (amed > 0 || std::isnan(amed)) {
      amed = std::sqrt(amed);
      asml = std::sqrt(asml) / ssml;
      const double ymin = asml > amed ? amed : asml, ymax = asml > amed ? asml : amed;
      sumsq = ymax * ymax * (1 + (ymin / ymax) * (ymin / ymax));
    } else {
      scl = 1 / ssml;
      sumsq = asml;
    }
  }
  return scl * std::sqrt(sumsq);
}

double dot(const double *x, const double *y, index_t n) {
  double s = 0;
  for (index_t i = 0; i < n; ++i)
    s = s + x[i] * y[i];
  return s;
}

void axpy(double a, const double *x, double *y, index_t n) {
  for (index_t i = 0; i < n; ++i)
    y[i] = y[i] + a * x[i];
}

// The running total at k = 1..K: the criteria summed from K clusters down
// to k, as c(rev(cumsum(criterion)), 0).
std::vector<double> running_total(const double *criterion, index_t m) {
  std::vector<double> total(m + 1, 0.0);
  wide sum = 0;
  for (index_t s = 0; s < m; ++s) {
    sum += criterion[s];
    total[m - 1 - s] = double(sum);
  }
  return total;
}

// The residuals of y (length n >= 3) on the columns 1, min(k - k0, 0) and
// max(k - k0, 0) at k = 1..n: qr.resid(qr(design), y). The design has full
// rank, so dqrdc2 moves no column.
std::vector<double> residuals(const std::vector<double> &y, index_t k0) {
  const index_t n = y.size(), p = 3;
  std::vector<double> x(n * p);
  for (index_t k = 1; k <= n; ++k) {
    const double d = double(k) - double(k0);
    x[k - 1] = 1.0;
    x[n + k - 1] = d < 0 ? d : 0.0;
    x[2 * n + k - 1] = d > 0 ? d : 0.0;
  }
  double qraux[p];
  for (index_t l = 0; l < p; ++l)
    qraux[l] = nrm2(&x[l * n], n);
  // dqrdc2: the Householder step of each column but the last row's
  for (index_t l = 0; l < p && l + 1 < n; ++l) {
    double *xl = &x[l * n + l];
    const index_t len = n - l;
    double nrmxl = nrm2(xl, len);
    if (nrmxl == 0) continue;
    if (*xl != 0) nrmxl = std::copysign(nrmxl, *xl);
    const double inv = 1.0 / nrmxl;
    for (index_t i = 0; i < len; ++i)
      xl[i] = inv * xl[i];
    *xl = 1.0 + *xl;
    for (index_t j = l + 1; j < p; ++j) {
      double *xj = &x[j * n + l];
      axpy(-dot(xl, xj, len) / *xl, xl, xj, len);
    }
    qraux[l] = *xl;
    *xl = -nrmxl;
  }
  // dqrsl: Q'y, its first p elements cleared, then Q applied back
  const index_t ju = p < n - 1 ? p : n - 1;
  std::vector<double> r = y;
  const auto reflect = [&](index_t j) {
    if (qraux[j] == 0) return;
    double *xj = &x[j * n + j];
    const double keep = *xj;
    *xj = qraux[j];
    axpy(-dot(xj, &r[j], n - j) / *xj, xj, &r[j], n - j);
    *xj = keep;
  };
  for (index_t j = 0; j < ju; ++j)
    reflect(j);
  for (index_t i = 0; i < p; ++i)
    r[i] = 0.0;
  for (index_t j = ju; j-- > 0;)
    reflect(j);
  return r;
}

double sum_of_squares(const std::vector<double> &r) {
  wide s = 0;
  for (double v : r)
    s += v * v;
  return double(s);
}

// sum((total - mean(total))^2), R's mean with its second pass.
double spread(const std::vector<double> &total) {
  const index_t n = total.size();
  wide s = 0;
  for (double v : total)
    s += v;
  s /= n;
  if (std::isfinite(double(s))) {
    wide t = 0;
    for (double v : total)
      t += v - s;
    s += t / n;
  }
  const double mean = double(s);
  std::vector<double> d(n);
  for (index_t i = 0; i < n; ++i)
    d[i] = total[i] - mean;
  return sum_of_squares(d);
}

} // namespace

ElbowFit elbow_fit(const double *criterion, index_t m) {
  ElbowFit fit{running_total(criterion, m), {}, 0.0, 0};
  const index_t K = m + 1;
  for (index_t k0 = 2; k0 < K; ++k0)
    fit.rss.push_back(sum_of_squares(residuals(fit.total, k0)));
  fit.scale = spread(fit.total);
  double least = fit.rss[0];
  for (double v : fit.rss)
    if (v < least) least = v;
  // rounding must not decide between fits that are equally good
  const double within = least + 1e-10 * fit.scale;
  for (index_t i = 0; i < fit.rss.size() && !fit.k; ++i)
    if (fit.rss[i] <= within) fit.k = i + 2;
  return fit;
}

std::vector<double> elbow_line(const double *criterion, index_t m, index_t k0) {
  const std::vector<double> total = running_total(criterion, m);
  const std::vector<double> r = residuals(total, k0);
  std::vector<double> fitted(total.size());
  for (index_t i = 0; i < total.size(); ++i)
    fitted[i] = total[i] - r[i];
  return fitted;
}

Suggestion suggest_elbow(const double *criterion, index_t K) {
  if (K < 3) return Suggestion{K, 0};
  index_t bad = 0;
  while (bad < K - 1 && std::isfinite(criterion[bad]))
    ++bad;
  if (bad == K - 1) return Suggestion{elbow_fit(criterion, K - 1).k, 0};
  // levels K down to K - bad are reached by the finite merges before it
  if (bad + 1 < 3) return Suggestion{0, bad + 1};
  return Suggestion{elbow_fit(criterion, bad).k + K - bad - 1, bad + 1};
}

index_t suggest_cutoff(const double *criterion, index_t K, double cutoff) {
  for (index_t s = 0; s + 1 < K; ++s)
    if (std::isnan(criterion[s]) || criterion[s] < cutoff) return K - s;
  return 1;
}

} // namespace core
} // namespace kelvra
