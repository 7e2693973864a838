// Criteria with R functions for weights or scores: the values of a built-in
// method for one pair, for R code that mixes it with a function, and the
// weighted mean of values computed in R.
#include "kelvra.h"

#include "core/observation_values.h"

#include <stdexcept>
#include <string>

namespace kelvra {

namespace {

// A new double vector of length n, allocated under unwind protection.
NumericVector new_values(R_xlen_t n) {
  return NumericVector(protected_r([&] { return Rf_allocVector(REALSXP, n); }));
}

} // namespace

NumericVector observation_weights(NumericMatrix P, String omega, int a) {
  const core::Weight w = weight_named(omega);
  NumericVector out = new_values(P.nrow());
  core::weight_values(w, P.begin(), P.nrow(), P.ncol(), a, out.begin());
  return out;
}

NumericVector observation_scores(NumericMatrix P, String lambda, int a, int b) {
  const core::Score s = score_named(lambda);
  NumericVector out = new_values(P.nrow());
  core::score_values(s, P.begin(), P.nrow(), P.ncol(), a, b, out.begin());
  return out;
}

double weighted_mean(NumericVector w, NumericVector s) {
  if (w.size() != s.size())
    throw std::invalid_argument("weights and scores must be as many, not " +
                                std::to_string(w.size()) + " and " +
                                std::to_string(s.size()));
  return core::weighted_mean(w.begin(), s.begin(), w.size());
}

} // namespace kelvra
