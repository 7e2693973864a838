// R-free check of a posterior matrix before any criterion is computed: one
// parallel pass that reads every value once and reports what a caller needs
// to refuse it or warn about it. Shared by the R entry layer and the Python
// binding, which word the messages themselves.
#ifndef KELVRA_INPUT_CHECKS_H
#define KELVRA_INPUT_CHECKS_H

#include "engine.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kelvra {
namespace core {

// A value is a probability when it lies in [0, 1] give or take this much,
// a rounding step or two of a sum.
const double probability_slack = 1e-12;

// What the pass found. Positions are 0-based; `none` where nothing was found.
// "First" means first in column-major order (column by column, then row).
struct InputCheck {
  static constexpr index_t none = static_cast<index_t>(-1);
  index_t first_nan = none;      // position j * n + i of the first NaN (R's NA too)
  index_t first_outside = none;  // of the first value outside [0, 1], infinities too
  index_t first_infinite = none; // of the first +-Inf
  index_t rows_off = 0;          // rows whose sum is not 1 within rounding
  index_t first_row_off = none;
  double first_row_sum = 0.0; // that row's sum, in row order
  index_t zeros = 0;          // values exactly 0
  index_t subnormals = 0;     // values not 0 with |x| < DBL_MIN
};

// Whether a row sum s of k values is 1 as far as values rounded to three
// decimals can tell: each moves the sum by at most 0.0005, and a row off by
// 1% or more is never taken for rounding.
bool sums_to_one(double s, index_t k);

// Checks the n x k column-major matrix P (n, k >= 1) on `threads` threads;
// poll as for the engine's passes (it may throw to end the call). O(n k).
InputCheck check_posterior(const double *P, index_t n, index_t k, int threads,
                           const Poll &poll = Poll());

// The same checks made inside the engine's first pass over whole rows,
// which reads every value anyway: each block is checked while in cache.
// After the pass, a NaN or a value outside [0, 1] ends the call with
// input_fault; found() then holds what check_posterior() would have found.
class CheckedRows : public RowWatcher {
public:
  CheckedRows(const double *P, index_t n, index_t k) : P(P), n(n), k(k) {}
  void rows(index_t from, index_t to) override;
  void after_rows() override;
  // Whether every row has been seen.
  bool complete() const { return seen == n; }
  const InputCheck &found() const { return all; }

private:
  const double *P;
  index_t n, k;
  index_t seen = 0;
  InputCheck all;
  std::mutex lock;
};

struct input_fault : std::exception {
  const char *what() const throw() {
    return "the posterior matrix holds NaN or values outside [0, 1]";
  }
};

// Whether c holds a fault that refuses the input (not rows off, not zeros).
inline bool refused(const InputCheck &c) {
  return c.first_nan != InputCheck::none || c.first_outside != InputCheck::none;
}

// Checks the n x k matrix P and calls merge(watcher) unless the checks
// refuse it. Where `inside`, the checks ride the merge's first pass over
// whole rows (watcher = the checker; a refused input ends the merge there);
// else a pass of their own, polled by `interrupts`, comes first and the
// merge gets no watcher. Returns what was found; when refused(), the merge
// did not finish and its result must not be used.
template <class Merge>
InputCheck checked_merge(const double *P, index_t n, index_t k, bool inside, int threads,
                         const Poll &interrupts, Merge &&merge) {
  if (!inside) {
    const InputCheck found = check_posterior(P, n, k, threads, interrupts);
    if (!refused(found)) merge(static_cast<RowWatcher *>(nullptr));
    return found;
  }
  CheckedRows rows(P, n, k);
  try {
    merge(static_cast<RowWatcher *>(&rows));
  } catch (const input_fault &) {
  }
  if (!rows.complete()) throw std::logic_error("the engine's first pass missed rows");
  return rows.found();
}

// Whether the checks can ride the engine's first pass: it reads every value
// of a row only for these methods, and only when there is a merge to make.
inline bool checks_inside(Weight w, Score s, index_t k) {
  return k >= 2 && reads_whole_rows(w, s);
}

// The columns (0-based, increasing) of the n x k column-major matrix P
// whose mass, the column's sum in row order, is below min_mass: components
// that hold less than that many observations. min_mass = 1 leaves out those
// no observation belongs to; 0 leaves out none. A column holding NaN has no
// mass to compare and is left to the checks.
std::vector<index_t> light_columns(const double *P, index_t n, index_t k,
                                   double min_mass);

} // namespace core
} // namespace kelvra

#endif
