// The suggestion rules, with R's arithmetic: the running total and the sums
// accumulated in long double as R's cumsum(), sum() and mean() do, and the
// fit's residuals by the Householder steps of R's qr() and qr.resid()
// (LINPACK's dqrdc2 and dqrsl on the reference BLAS), so that the rule
// chooses among the same numbers in both doors.
#include "suggest.h"

#include <algorithm>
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

// The positions of the levels k = 1..K on the fit's axis: k itself, or the
// running total of the observations the merges join.
std::vector<double> level_axis(const double *joined, index_t m) {
  if (joined) return running_total(joined, m);
  std::vector<double> at(m + 1);
  for (index_t k = 1; k <= m + 1; ++k)
    at[k - 1] = double(k);
  return at;
}

// Moves column l of the n x p matrix x (and its bookkeeping) to the end,
// as dqrdc2 does with a column of negligible norm.
void move_to_end(std::vector<double> &x, index_t n, index_t l, double *qraux,
                 double *norm) {
  std::rotate(x.begin() + l * n, x.begin() + (l + 1) * n, x.end());
  const index_t p = x.size() / n;
  std::rotate(qraux + l, qraux + l + 1, qraux + p);
  std::rotate(norm + l, norm + l + 1, norm + p);
}

// The residuals of y (length n >= 3) on the columns 1, min(at - at[k0], 0)
// and max(at - at[k0], 0) at the levels k = 1..n: qr.resid(qr(design), y),
// as lm() finds them. On the clusters axis the design has full rank; on
// the merged axis merges of no observations can leave a column zero, which
// dqrdc2 moves out of the rank by R's tolerance 1e-7.
std::vector<double> residuals(const std::vector<double> &y, const std::vector<double> &at,
                              index_t k0) {
  const index_t n = y.size(), p = 3;
  std::vector<double> x(n * p);
  for (index_t k = 1; k <= n; ++k) {
    const double d = at[k - 1] - at[k0 - 1];
    x[k - 1] = 1.0;
    x[n + k - 1] = d < 0 ? d : 0.0;
    x[2 * n + k - 1] = d > 0 ? d : 0.0;
  }
  // dqrdc2: qraux the columns' norms as the steps reduce them, norm their
  // original norms (1 for 0)
  double qraux[p], norm[p];
  for (index_t l = 0; l < p; ++l) {
    qraux[l] = nrm2(&x[l * n], n);
    norm[l] = qraux[l] == 0 ? 1.0 : qraux[l];
  }
  index_t rank = p;
  for (index_t l = 0; l < p && l < n; ++l) {
    while (l < rank && !(qraux[l] >= norm[l] * 1e-7)) {
      move_to_end(x, n, l, qraux, norm);
      --rank;
    }
    if (l + 1 == n) break;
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
      if (qraux[j] == 0) continue;
      const double r = std::fabs(*xj) / qraux[j];
      double t = 1.0 - r * r;
      if (t < 0) t = 0;
      if (std::fabs(t) < 1e-6) {
        qraux[j] = nrm2(xj + 1, len - 1);
      } else {
        qraux[j] = qraux[j] * std::sqrt(t);
      }
    }
    qraux[l] = *xl;
    *xl = -nrmxl;
  }
  if (rank > n) rank = n;
  // dqrsl: Q'y, its first `rank` elements cleared, then Q applied back
  const index_t ju = rank < n - 1 ? rank : n - 1;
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
  for (index_t i = 0; i < rank; ++i)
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

ElbowFit elbow_fit(const double *criterion, index_t m, const double *joined) {
  ElbowFit fit{running_total(criterion, m), {}, 0.0, 0};
  const std::vector<double> at = level_axis(joined, m);
  const index_t K = m + 1;
  for (index_t k0 = 2; k0 < K; ++k0)
    fit.rss.push_back(sum_of_squares(residuals(fit.total, at, k0)));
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

std::vector<double> elbow_line(const double *criterion, index_t m, index_t k0,
                               const double *joined) {
  const std::vector<double> total = running_total(criterion, m);
  const std::vector<double> r = residuals(total, level_axis(joined, m), k0);
  std::vector<double> fitted(total.size());
  for (index_t i = 0; i < total.size(); ++i)
    fitted[i] = total[i] - r[i];
  return fitted;
}

Suggestion suggest_elbow(const double *criterion, index_t K, const double *joined) {
  if (K < 3) return Suggestion{K, 0};
  index_t bad = 0;
  while (bad < K - 1 && std::isfinite(criterion[bad]))
    ++bad;
  if (bad == K - 1) return Suggestion{elbow_fit(criterion, K - 1, joined).k, 0};
  // levels K down to K - bad are reached by the finite merges before it
  if (bad + 1 < 3) return Suggestion{0, bad + 1};
  return Suggestion{elbow_fit(criterion, bad, joined).k + K - bad - 1, bad + 1};
}

index_t suggest_cutoff(const double *criterion, index_t K, double cutoff) {
  for (index_t s = 0; s + 1 < K; ++s)
    if (std::isnan(criterion[s]) || criterion[s] < cutoff) return K - s;
  return 1;
}

} // namespace core
} // namespace kelvra
