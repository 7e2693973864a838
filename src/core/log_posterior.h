// R-free log posteriors: the n x k log posterior of a Gaussian mixture from
// its parameters and the data, and the check of a log posterior matrix
// given from elsewhere. The log-ratio scores read them where the
// probabilities underflow to 0. Shared by both doors, so the bits are one.
#ifndef KELVRA_LOG_POSTERIOR_H
#define KELVRA_LOG_POSTERIOR_H

#include "engine.h"
#include "gaussian.h"

namespace kelvra {
namespace gauss {

// out[i + j * n] = (t_ij - top_i) - log(s_i), t_ij = log pro_j + log
// N(x_i; mean_j, sigma_j), for the n x d column-major data X: top_i the
// row's largest t, s_i the sum of exp(t_ij - top_i) in component order.
// Each row on its own, so every thread count gives the same bits. Returns
// the first (0-based) row whose terms are all -Inf or NaN, a row too far
// from every component for doubles, which has no log posterior (its out is
// NaN); core::LogCheck::none where every row has one. Throws
// std::invalid_argument for a covariance that is not positive definite.
// O(n k d^2).
core::index_t log_posterior(const Mixture &m, const double *X, core::index_t n,
                            int threads, double *out,
                            const core::Poll &poll = core::Poll());

} // namespace gauss

namespace core {

// A log posterior is at most 0 and each row's log sum of exps 0, give or
// take this much rounding.
const double log_slack = 1e-8;

// What the check found: 0-based positions (column-major, j * n + i) of the
// first NaN and of the first value above log_slack, and the first row whose
// log sum of exps is off 0 by more than log_slack (NaN counts as off) with
// that sum; InputCheck-like `none` where there is none.
struct LogCheck {
  static constexpr index_t none = static_cast<index_t>(-1);
  index_t first_nan = none;
  index_t first_positive = none;
  index_t first_row_off = none;
  double first_row_sum = 0.0;
};

// Checks the n x k column-major L on `threads` threads. O(n k).
LogCheck check_log_posterior(const double *L, index_t n, index_t k, int threads,
                             const Poll &poll = Poll());

} // namespace core
} // namespace kelvra

#endif
