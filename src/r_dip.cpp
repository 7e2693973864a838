// Hartigan's dip for R, the dip rules' p-values and their walk over the
// merges by the core; Tantrum, Murua and Stuetzle's smoothed bootstrap
// drawn here from R's generator, in the order sample() and rnorm() make
// the draws, so that a seed gives the same samples, and its density
// estimate R's density().
#include "kelvra.h"

#include "core/dip.h"
#include "core/dip_rules.h"
#include "core/rule_cutoffs.h"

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

// `samples` samples of y.size() values, one after another into `out`, each
// as rnorm(n, sample(y, n, replace = TRUE), bw) draws it: all n positions
// first, then mean + sd * norm_rand(), one by one.
void draw_smoothed(const NumericVector &y, double bw, double *out,
                   core::index_t samples) {
  const core::index_t n = y.size();
  for (core::index_t s = 0; s < samples; ++s) {
    double *draw = out + s * n;
    for (core::index_t i = 0; i < n; ++i)
      draw[i] = y[core::index_t(R_unif_index(double(n)))];
    for (core::index_t i = 0; i < n; ++i)
      draw[i] = draw[i] + bw * norm_rand();
  }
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
    draw_smoothed(y, bw, draw.data(), 1);
    dips[m] = core::dip_of_unsorted(draw.data(), n, work);
    if ((since_check += n) >= values_per_check) {
      since_check = 0;
      r_check_interrupt();
    }
  }
  return protected_r([&] {
    SEXP out = Rf_allocVector(REALSXP, M);
    std::copy(dips.begin(), dips.end(), REAL(out));
    return out;
  });
}

core::DipTable r_dip_table(NumericVector sizes, NumericVector probs,
                           NumericVector quantiles) {
  return core::dip_table(sizes.begin(), sizes.size(), probs.begin(), probs.size(),
                         quantiles.begin(), quantiles.size());
}

SEXP r_dip_pvalue(NumericVector y, const core::DipTable &table) {
  std::vector<double> x(y.begin(), y.end());
  const double p = core::dip_test_pvalue_of(x.data(), x.size(), table);
  return protected_r([&] { return Rf_ScalarReal(p); });
}

SEXP r_tantrum_pvalue(NumericVector y, double first, core::index_t M,
                      Rcpp::Function density) {
  const core::Density estimate = [&](double bw, std::vector<double> &values) {
    NumericVector v(density(bw));
    values.assign(v.begin(), v.end());
  };
  const core::Draws draws = [&](double bw, double *out, core::index_t samples) {
    draw_smoothed(y, bw, out, samples);
    r_check_interrupt();
  };
  const double p = core::tantrum_pvalue(y.begin(), y.size(), first, M, estimate, draws);
  return protected_r([&] { return Rf_ScalarReal(p); });
}

SEXP r_dip_merges(Rcpp::IntegerVector classes, Rcpp::IntegerVector sides, core::index_t k,
                  double cutoff, Rcpp::Function test) {
  if (k == 0 || sides.size() % k != 0)
    throw std::invalid_argument("`sides` must hold k values per merge");
  const core::MergeTest tested = [&](const std::vector<core::index_t> &rows,
                                     const std::vector<char> &first) {
    Rcpp::IntegerVector r(rows.size());
    Rcpp::LogicalVector side(rows.size());
    for (core::index_t j = 0; j < rows.size(); ++j) {
      r[j] = int(rows[j] + 1);
      side[j] = first[j] != 0;
    }
    return Rcpp::as<double>(test(r, side));
  };
  const std::vector<double> p =
      core::merge_pvalues(classes.begin(), classes.size(), sides.begin(), k,
                          sides.size() / k, cutoff, tested);
  const core::index_t suggested = core::dip_rule_k(p, k, cutoff);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP pv = Rf_allocVector(REALSXP, p.size());
    SET_VECTOR_ELT(out, 0, pv);
    std::copy(p.begin(), p.end(), REAL(pv));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(int(suggested)));
    SEXP names = Rf_allocVector(STRSXP, 2);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("pvalues"));
    SET_STRING_ELT(names, 1, Rf_mkChar("k"));
    UNPROTECT(1);
    return out;
  });
}

SEXP r_default_cutoffs(bool tested) {
  const std::vector<core::RuleCutoff> &table = core::default_cutoffs(tested);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, table.size()));
    SEXP names = Rf_allocVector(STRSXP, table.size());
    Rf_setAttrib(out, R_NamesSymbol, names);
    for (core::index_t i = 0; i < table.size(); ++i) {
      REAL(out)[i] = table[i].cutoff;
      SET_STRING_ELT(names, i, Rf_mkChar(table[i].name));
    }
    UNPROTECT(1);
    return out;
  });
}

} // namespace kelvra
