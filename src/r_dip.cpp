// Hartigan's dip for R, and Tantrum, Murua and Stuetzle's smoothed
// bootstrap: the draws from R's generator, in the order sample() and
// rnorm() make them, so that a seed gives the same samples; their dips by
// the core.
#include "kelvra.h"

#include "core/dip.h"

#include <cmath>
#include <vector>

namespace kelvra {

namespace {

// Values past which a draw would not be rnorm()'s: it returns the mean
// itself for a zero or infinite spread, without a draw.
void require_drawable(const NumericVector &y, double bw) {
  for (double v : y)
    if (!std::isfinite(v)) throw std::invalid_argument("`y` must be finite");
  if (!(bw > 0) || !std::isfinite(bw))
    throw std::invalid_argument("`bw` must be a positive finite number");
}

// Samples between interrupt checks: a few milliseconds of draws and dips.
const core::index_t values_per_check = 1 << 16;

} // namespace

SEXP r_dip(NumericVector y) {
  std::vector<double> x(y.begin(), y.end());
  for (double v : x)
    if (!std::isfinite(v)) throw std::invalid_argument("`y` must be finite");
  core::DipWorkspace work;
  const double dip = core::dip_of_unsorted(x.data(), x.size(), work);
  return protected_r([&] { return Rf_ScalarReal(dip); });
}

SEXP r_tantrum_dips(NumericVector y, double bw, core::index_t M) {
  require_drawable(y, bw);
  const core::index_t n = y.size();
  if (n < 2) throw std::invalid_argument("`y` must hold at least two values");
  std::vector<double> draw(n), dips(M);
  core::DipWorkspace work;
  core::index_t since_check = 0;
  for (core::index_t m = 0; m < M; ++m) {
    // sample(y, n, replace = TRUE): all n positions first, then
    // rnorm(n, centres, bw): mean + sd * norm_rand(), one by one
    for (core::index_t i = 0; i < n; ++i)
      draw[i] = y[core::index_t(R_unif_index(double(n)))];
    for (core::index_t i = 0; i < n; ++i)
      draw[i] = draw[i] + bw * norm_rand();
    dips[m] = core::dip_of_unsorted(draw.data(), n, work);
    if ((since_check += n) >= values_per_check) {
      since_check = 0;
      Rcpp::checkUserInterrupt();
    }
  }
  return protected_r([&] {
    SEXP out = Rf_allocVector(REALSXP, M);
    std::copy(dips.begin(), dips.end(), REAL(out));
    return out;
  });
}

} // namespace kelvra
