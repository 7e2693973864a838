#include "zeros.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kelvra {
namespace core {

namespace {

// Each row's zeros and the sum of its other values, in row order.
struct Rows {
  std::vector<index_t> zeros;
  std::vector<double> kept_sum;
  double smallest_kept = std::numeric_limits<double>::infinity(); // positive, kept
};

Rows count_rows(const double *P, index_t n, index_t k) {
  Rows r{std::vector<index_t>(n, 0), std::vector<double>(n, 0.0)};
  for (index_t j = 0; j < k; ++j) {
    const double *col = P + j * n;
    for (index_t i = 0; i < n; ++i) {
      const double x = col[i];
      if (underflowed(x)) {
        ++r.zeros[i];
        continue;
      }
      // row order is part of the result: column j adds to every row's sum
      r.kept_sum[i] = r.kept_sum[i] + x;
      if (x > 0.0 && x < r.smallest_kept) r.smallest_kept = x;
    }
  }
  return r;
}

std::string g_text(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// Nothing to replace a row's zeros against: the row's sum is its zeros'.
void require_no_empty_row(const Rows &r, index_t k, const Naming &name) {
  for (index_t i = 0; i < r.zeros.size(); ++i)
    if (r.zeros[i] == k)
      throw std::invalid_argument(
          "Row " + std::to_string(i + name.first_row) +
          " of the posterior matrix is all zeros: a row must have a positive value for "
          "its zeros to be replaced, as replacement keeps the row's sum.");
}

} // namespace

double default_delta(const double *P, index_t n, index_t k, const Naming &name) {
  const Rows r = count_rows(P, n, k);
  if (!(r.smallest_kept < std::numeric_limits<double>::infinity()))
    throw std::invalid_argument("`" + name.arg +
                                "` must have a positive value for the default `delta`.");
  require_no_empty_row(r, k, name);
  double delta = 0.65 * r.smallest_kept;
  // a coarse posterior (one value kept beside zeros) would otherwise give
  // its zeros a share of the row that no computed probability gave them
  for (index_t i = 0; i < n; ++i)
    if (r.zeros[i] > 0)
      delta =
          std::min(delta, kept_change * r.kept_sum[i] / static_cast<double>(r.zeros[i]));
  return std::max(delta, DBL_MIN);
}

void replace_zeros(double *P, index_t n, index_t k, double delta, const Naming &name) {
  const Rows r = count_rows(P, n, k);
  require_no_empty_row(r, k, name);
  std::vector<double> scale(n, 1.0);
  for (index_t i = 0; i < n; ++i) {
    if (r.zeros[i] == 0) continue;
    const double z = static_cast<double>(r.zeros[i]), s = r.kept_sum[i];
    if (!(z * delta < s))
      throw std::invalid_argument(
          "`delta` times the number of zeros of a row must be less than the sum of its "
          "other values; row " +
          std::to_string(i + name.first_row) + " has " + std::to_string(r.zeros[i]) +
          " zeros and other values summing to " + g_text(s) +
          ", so `delta` must be less than " + g_text(s / z) + ", not " + g_text(delta) +
          ".");
    scale[i] = 1.0 - z * delta / s;
  }
  for (index_t j = 0; j < k; ++j) {
    double *col = P + j * n;
    for (index_t i = 0; i < n; ++i) {
      if (r.zeros[i] == 0) continue;
      col[i] = underflowed(col[i]) ? delta : col[i] * scale[i];
    }
  }
}

} // namespace core
} // namespace kelvra
