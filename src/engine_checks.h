// R-free check of a posterior matrix before any criterion is computed: one
// parallel pass that reads every value once and reports what a caller needs
// to refuse it or warn about it. Shared by the R entry layer and the Python
// binding, which word the messages themselves.
#ifndef KELVRA_ENGINE_CHECKS_H
#define KELVRA_ENGINE_CHECKS_H

#include "engine.h"

#include <exception>
#include <mutex>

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

} // namespace core
} // namespace kelvra

#endif
