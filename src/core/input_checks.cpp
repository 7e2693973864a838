#include "input_checks.h"
#include "engine_threads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace kelvra {
namespace core {

namespace {

// The elementwise loop vectorised as written: the row sums are elementwise,
// so nothing is reassociated, and the counts are exact in any order.
#ifdef _OPENMP
#define KELVRA_CHECK_SIMD _Pragma("omp simd reduction(+ : odd, zeros, tiny)")
#else
#define KELVRA_CHECK_SIMD
#endif

// Values one item of the pass reads: a millisecond or less of work, so that
// the calling thread polls often even when a row is long; its rows' sums
// stay in the core's own cache.
const index_t item_values = index_t(1) << 18;
const index_t most_rows = 8192;

index_t block_rows(index_t n, index_t k) {
  const index_t rows = std::max<index_t>(256, std::min(most_rows, item_values / k));
  return std::min(n, rows);
}

// The first position in rows [from, to) of one column where bad(x) holds.
template <class Bad>
index_t first_where(const double *column, index_t from, index_t to, index_t offset,
                    Bad bad) {
  for (index_t i = from; i < to; ++i)
    if (bad(column[i])) return offset + i;
  return InputCheck::none;
}

bool outside(double x) {
  return !(x >= -probability_slack && x <= 1.0 + probability_slack);
}

// Rows [from, to) of P: row sums carried column by column (each row's sum
// in row order), and the first position of each kind of fault. A column's
// segment is scanned once with plain flags; only a segment that holds a
// fault is read again to find where.
InputCheck check_block(const double *P, index_t n, index_t k, index_t from, index_t to) {
  InputCheck c;
  const index_t rows = to - from;
  std::vector<double> sums(rows, 0.0);
  double *__restrict s = sums.data();
  for (index_t j = 0; j < k; ++j) {
    const double *col = P + j * n;
    const double *v = col + from;
    // counts as doubles (exact far beyond a block's rows): the form that
    // vectorises
    double odd = 0.0, zeros = 0.0, tiny = 0.0;
    KELVRA_CHECK_SIMD
    for (index_t i = 0; i < rows; ++i) {
      const double x = v[i];
      s[i] = s[i] + x;
      odd += outside(x) ? 1.0 : 0.0;
      zeros += x == 0.0 ? 1.0 : 0.0;
      // zeros and subnormal values alike: one more compare, no branch
      tiny += std::fabs(x) < DBL_MIN ? 1.0 : 0.0;
    }
    c.zeros += static_cast<index_t>(zeros);
    c.subnormals += static_cast<index_t>(tiny - zeros);
    if (odd == 0.0) continue;
    const index_t at = j * n;
    if (c.first_nan == InputCheck::none)
      c.first_nan =
          first_where(col, from, to, at, [](double x) { return std::isnan(x); });
    if (c.first_infinite == InputCheck::none)
      c.first_infinite =
          first_where(col, from, to, at, [](double x) { return std::isinf(x); });
    if (c.first_outside == InputCheck::none)
      c.first_outside = first_where(
          col, from, to, at, [](double x) { return !std::isnan(x) && outside(x); });
  }
  for (index_t i = 0; i < rows; ++i) {
    if (sums_to_one(s[i], k)) continue;
    if (c.rows_off++ == 0) {
      c.first_row_off = from + i;
      c.first_row_sum = s[i];
    }
  }
  return c;
}

// Blocks split rows, not columns: the smaller position is the first in
// column-major order, and the smaller row the first row; so blocks may be
// combined in any order.
void combine(InputCheck &into, const InputCheck &c) {
  into.first_nan = std::min(into.first_nan, c.first_nan);
  into.first_outside = std::min(into.first_outside, c.first_outside);
  into.first_infinite = std::min(into.first_infinite, c.first_infinite);
  if (c.first_row_off < into.first_row_off) {
    into.first_row_off = c.first_row_off;
    into.first_row_sum = c.first_row_sum;
  }
  into.rows_off += c.rows_off;
  into.zeros += c.zeros;
  into.subnormals += c.subnormals;
}

} // namespace

bool sums_to_one(double s, index_t k) {
  const double off = std::fabs(s - 1.0);
  return off < 0.01 && off <= 0.0005 * static_cast<double>(k) + probability_slack;
}

InputCheck check_posterior(const double *P, index_t n, index_t k, int threads,
                           const Poll &poll) {
  if (n == 0 || k == 0) return InputCheck();
  const index_t rows = block_rows(n, k);
  const index_t blocks = (n + rows - 1) / rows;
  std::vector<InputCheck> found(blocks);
  detail::Runner run(threads, poll);
  run.progress.total = static_cast<double>(n) * static_cast<double>(k);
  run.items(blocks, static_cast<long long>(rows * k), [&](index_t b) {
    const index_t from = b * rows;
    found[b] = check_block(P, n, k, from, std::min(n, from + rows));
  });
  InputCheck all;
  for (const InputCheck &c : found)
    combine(all, c);
  return all;
}

void CheckedRows::rows(index_t from, index_t to) {
  const InputCheck c = check_block(P, n, k, from, to);
  std::lock_guard<std::mutex> hold(lock);
  combine(all, c);
  seen += to - from;
}

void CheckedRows::after_rows() {
  if (refused(all)) throw input_fault();
}

std::vector<index_t> light_columns(const double *P, index_t n, index_t k,
                                   double min_mass) {
  std::vector<index_t> out;
  for (index_t j = 0; j < k; ++j) {
    const double *col = P + j * n;
    double mass = 0.0;
    for (index_t i = 0; i < n; ++i)
      mass += col[i];
    if (mass < min_mass) out.push_back(j);
  }
  return out;
}

} // namespace core
} // namespace kelvra
