// The log posterior of a Gaussian mixture and the check of a given one, each
// a parallel pass over blocks of rows with the engine's thread team.
#include "log_posterior.h"

#include "engine_threads.h"
#include "linalg.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvra {

namespace {

using core::index_t;

// Rows per item: a few milliseconds of work or less, so the calling thread
// polls often.
const index_t block_rows = 2048;

index_t blocks(index_t n) { return (n + block_rows - 1) / block_rows; }

// The log sum of exps of k terms in two parts: the first largest term `top`
// (NaN if a term is NaN) and the sum `s` of the exps of the terms less top,
// in order, so that log(sum_j exp(row[j])) = top + log(s). A NaN term makes
// s NaN; all -Inf, too (no term gives a posterior).
struct LogSum {
  double top, s;
};

template <class Row> LogSum log_sum_parts(const Row &row, index_t k) {
  double top = row(0);
  for (index_t j = 1; j < k; ++j)
    if (row(j) > top || row(j) != row(j)) top = row(j);
  double s = 0.0;
  for (index_t j = 0; j < k; ++j)
    s = s + std::exp(row(j) - top);
  return {top, s};
}

} // namespace

namespace gauss {

namespace {

// log(2 pi)
const double log_two_pi = 1.83787706640934548356065947281;

// Component j's factor, log proportion and d log(2 pi) + log det.
struct Component {
  linalg::Matrix chol;
  double log_pro, offset;
};

std::vector<Component> components_of(const Mixture &m) {
  std::vector<Component> out;
  const index_t d = m.d;
  for (index_t j = 0; j < m.k; ++j) {
    const linalg::Matrix s(m.sigma.begin() + j * d * d,
                           m.sigma.begin() + (j + 1) * d * d);
    Component c{covariance_factor(s, d, j, m.name), std::log(m.pro[j]), 0.0};
    c.offset = double(d) * log_two_pi + linalg::log_det_of_factor(c.chol, d);
    out.push_back(std::move(c));
  }
  return out;
}

} // namespace

index_t log_posterior(const Mixture &m, const double *X, index_t n, int threads,
                      double *out, const core::Poll &poll) {
  const std::vector<Component> comps = components_of(m);
  const index_t k = m.k, d = m.d;
  // each block's first row without a log posterior
  std::vector<index_t> bad(blocks(n), core::LogCheck::none);
  core::detail::Runner run(threads, poll);
  run.progress.total = double(n) * double(k);
  run.items(blocks(n), (long long)(block_rows * k), [&](index_t b) {
    std::vector<double> z(d), t(k);
    const index_t from = b * block_rows, to = std::min(n, from + block_rows);
    for (index_t i = from; i < to; ++i) {
      for (index_t j = 0; j < k; ++j) {
        for (index_t r = 0; r < d; ++r)
          z[r] = X[i + r * n] - m.mean[r + j * d];
        linalg::solve_lower_in_place(comps[j].chol.data(), d, z.data());
        double q = 0.0;
        for (index_t r = 0; r < d; ++r)
          q = q + z[r] * z[r];
        t[j] = comps[j].log_pro - 0.5 * (q + comps[j].offset);
      }
      const LogSum ls = log_sum_parts([&](index_t j) { return t[j]; }, k);
      if (!std::isfinite(ls.top)) bad[b] = std::min(bad[b], i);
      // the difference to the top first: far from every component both t
      // and top are huge, and t - (top + log s) would lose log s to rounding
      const double log_s = std::log(ls.s);
      for (index_t j = 0; j < k; ++j)
        out[i + j * n] = (t[j] - ls.top) - log_s;
    }
  });
  index_t first = core::LogCheck::none;
  for (index_t r : bad)
    first = std::min(first, r);
  return first;
}

} // namespace gauss

namespace core {

LogCheck check_log_posterior(const double *L, index_t n, index_t k, int threads,
                             const Poll &poll) {
  std::vector<LogCheck> found(blocks(n));
  detail::Runner run(threads, poll);
  run.items(found.size(), (long long)(block_rows * k), [&](index_t b) {
    LogCheck &c = found[b];
    const index_t from = b * block_rows, to = std::min(n, from + block_rows);
    for (index_t i = from; i < to; ++i) {
      for (index_t j = 0; j < k; ++j) {
        const double x = L[i + j * n];
        if (x != x) c.first_nan = std::min(c.first_nan, j * n + i);
        if (x > log_slack) c.first_positive = std::min(c.first_positive, j * n + i);
      }
      const LogSum ls = log_sum_parts([&](index_t j) { return L[i + j * n]; }, k);
      const double s = ls.top + std::log(ls.s);
      if (c.first_row_off == LogCheck::none && !(std::fabs(s) <= log_slack)) {
        c.first_row_off = i;
        c.first_row_sum = s;
      }
    }
  });
  LogCheck all;
  for (const LogCheck &c : found) {
    all.first_nan = std::min(all.first_nan, c.first_nan);
    all.first_positive = std::min(all.first_positive, c.first_positive);
    if (all.first_row_off == LogCheck::none && c.first_row_off != LogCheck::none) {
      all.first_row_off = c.first_row_off;
      all.first_row_sum = c.first_row_sum;
    }
  }
  return all;
}

} // namespace core
} // namespace kelvra
