#include "linalg.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvra {
namespace linalg {

bool cholesky_lower(const Matrix &s, index_t d, Matrix &l) {
  l.assign(d * d, 0.0);
  for (index_t j = 0; j < d; ++j) {
    double pivot = s[j + j * d];
    for (index_t k = 0; k < j; ++k)
      pivot = pivot - l[j + k * d] * l[j + k * d];
    if (!(pivot > 0)) return false;
    const double root = std::sqrt(pivot);
    l[j + j * d] = root;
    for (index_t i = j + 1; i < d; ++i) {
      double x = s[i + j * d];
      for (index_t k = 0; k < j; ++k)
        x = x - l[i + k * d] * l[j + k * d];
      l[i + j * d] = x / root;
    }
  }
  return true;
}

void solve_lower_in_place(const double *l, index_t d, double *x) {
  for (index_t i = 0; i < d; ++i) {
    double t = x[i];
    for (index_t k = 0; k < i; ++k)
      t = t - l[i + k * d] * x[k];
    x[i] = t / l[i + i * d];
  }
}

std::vector<double> solve_lower(const Matrix &l, index_t d,
                                const std::vector<double> &v) {
  std::vector<double> x(v.begin(), v.begin() + d);
  solve_lower_in_place(l.data(), d, x.data());
  return x;
}

Matrix whiten(const Matrix &l, index_t d, const Matrix &s) {
  // left = L^-1 s, column by column; then L^-1 left', whose transpose it is
  Matrix left(d * d), out(d * d);
  std::vector<double> col(d);
  for (index_t j = 0; j < d; ++j) {
    for (index_t i = 0; i < d; ++i)
      col[i] = s[i + j * d];
    const std::vector<double> x = solve_lower(l, d, col);
    std::copy(x.begin(), x.end(), left.begin() + j * d);
  }
  for (index_t j = 0; j < d; ++j) {
    for (index_t i = 0; i < d; ++i)
      col[i] = left[j + i * d];
    const std::vector<double> x = solve_lower(l, d, col);
    std::copy(x.begin(), x.end(), out.begin() + j * d);
  }
  // symmetric in exact arithmetic: the upper triangle stands for both
  for (index_t j = 0; j < d; ++j)
    for (index_t i = j + 1; i < d; ++i)
      out[i + j * d] = out[j + i * d];
  return out;
}

namespace {

double off_diagonal(const Matrix &a, index_t d) {
  double sum = 0.0;
  for (index_t j = 0; j < d; ++j)
    for (index_t i = 0; i < d; ++i)
      if (i != j) sum = sum + a[i + j * d] * a[i + j * d];
  return sum;
}

// One Jacobi rotation in the plane (p, r) that zeroes a(p, r), applied to
// the symmetric a from both sides (rows and columns kept equal, the 2 x 2
// block by its closed form) and to q from the right.
void rotate(Matrix &a, Matrix &q, index_t d, index_t p, index_t r) {
  const double apr = a[p + r * d];
  const double theta = (a[r + r * d] - a[p + p * d]) / (2.0 * apr);
  // tan of the angle, the smaller root of t^2 + 2 theta t - 1; 1 / (2 theta)
  // where theta^2 would overflow
  const double t = std::fabs(theta) > 1e150
                       ? 0.5 / theta
                       : (theta >= 0 ? 1.0 : -1.0) /
                             (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
  const double c = 1.0 / std::sqrt(t * t + 1.0);
  const double s = t * c;
  a[p + p * d] = a[p + p * d] - t * apr;
  a[r + r * d] = a[r + r * d] + t * apr;
  a[p + r * d] = a[r + p * d] = 0.0;
  for (index_t k = 0; k < d; ++k) {
    if (k == p || k == r) continue;
    const double akp = a[k + p * d], akr = a[k + r * d];
    a[k + p * d] = a[p + k * d] = c * akp - s * akr;
    a[k + r * d] = a[r + k * d] = s * akp + c * akr;
  }
  for (index_t k = 0; k < d; ++k) {
    const double qkp = q[k + p * d], qkr = q[k + r * d];
    q[k + p * d] = c * qkp - s * qkr;
    q[k + r * d] = s * qkp + c * qkr;
  }
}

} // namespace

void eigen_symmetric(const Matrix &s, index_t d, std::vector<double> &values, Matrix &q) {
  Matrix a = s;
  q.assign(d * d, 0.0);
  for (index_t i = 0; i < d; ++i)
    q[i + i * d] = 1.0;
  // cyclic sweeps until no off-diagonal element is left; after the first few,
  // an element below the last digit of both its diagonal elements is dropped
  for (int sweep = 0; sweep < 100 && off_diagonal(a, d) > 0; ++sweep)
    for (index_t p = 0; p + 1 < d; ++p)
      for (index_t r = p + 1; r < d; ++r) {
        const double apr = a[p + r * d], g = 100.0 * std::fabs(apr);
        const double app = std::fabs(a[p + p * d]), arr = std::fabs(a[r + r * d]);
        if (sweep > 3 && app + g == app && arr + g == arr)
          a[p + r * d] = a[r + p * d] = 0.0;
        else if (apr != 0)
          rotate(a, q, d, p, r);
      }
  std::vector<index_t> order(d);
  std::iota(order.begin(), order.end(), index_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](index_t i, index_t j) { return a[i + i * d] < a[j + j * d]; });
  values.resize(d);
  Matrix sorted(d * d);
  for (index_t j = 0; j < d; ++j) {
    values[j] = a[order[j] + order[j] * d];
    std::copy(q.begin() + order[j] * d, q.begin() + (order[j] + 1) * d,
              sorted.begin() + j * d);
  }
  q.swap(sorted);
}

double log_det_of_factor(const Matrix &l, index_t d) {
  double sum = 0.0;
  for (index_t i = 0; i < d; ++i)
    sum = sum + std::log(l[i + i * d]);
  return 2.0 * sum;
}

double dot(const std::vector<double> &x, const std::vector<double> &y) {
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    sum = sum + x[i] * y[i];
  return sum;
}

} // namespace linalg
} // namespace kelvra
