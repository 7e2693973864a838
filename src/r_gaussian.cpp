// The Gaussian criteria's R objects: mixtures, samples and clusters from
// R's arrays, and the Gaussians and merges of a hierarchy as R lists.
#include "kelvra.h"

#include "r_convert.h"

#include "core/gaussian_input.h"

#include <algorithm>
#include <cmath>

namespace kelvra {

// A mixture, and the sample it was fitted to, from R's arrays.
gauss::Mixture r_mixture(SEXP pro, SEXP mean, SEXP sigma) {
  NumericVector p = as_row(pro), mu = as_row(mean), s = as_row(sigma);
  gauss::Mixture m =
      gauss::mixture_of(p.begin(), p.size(), mu.begin(), mu.size(), s.begin(), s.size());
  m.name = r_naming();
  return m;
}

// m with the posterior z (NULL for none), for DEMP.
gauss::Mixture with_posterior(gauss::Mixture m, SEXP z) {
  if (Rf_isNull(z)) return m;
  NumericVector w = as_row(z);
  gauss::set_posterior(m, w.begin(), w.size());
  return m;
}

// The sample of x (data) and w (z), which must outlive it: it reads them in
// place.
gauss::Sample r_sample(const gauss::Mixture &m, const NumericVector &x,
                       const NumericVector &w) {
  const core::index_t n = m.k == 0 ? 0 : core::index_t(w.size()) / m.k;
  const gauss::Sample s{n, x.begin(), w.begin(), std::size_t(x.size()),
                        std::size_t(w.size())};
  gauss::require_sample(m, s);
  return s;
}

// A list of clusters, each of 1-based component numbers, 0-based.
std::vector<std::vector<core::index_t>> r_clusters(SEXP clusters) {
  if (TYPEOF(clusters) != VECSXP) throw Rcpp::not_compatible("expecting a list");
  std::vector<std::vector<core::index_t>> parts;
  for (R_xlen_t j = 0; j < Rf_xlength(clusters); ++j) {
    Rcpp::IntegerVector c(coerced(VECTOR_ELT(clusters, j), INTSXP));
    std::vector<core::index_t> one;
    for (int x : c) {
      if (x == NA_INTEGER || x < 1) throw std::invalid_argument("not a component number");
      one.push_back(core::index_t(x - 1));
    }
    parts.push_back(one);
  }
  return parts;
}

// list(pro, mean, sigma) in R's layout.
SEXP r_gaussians(const gauss::Mixture &out) {
  return protected_r([&] {
    SEXP r = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP rp = Rf_allocVector(REALSXP, R_xlen_t(out.k));
    SET_VECTOR_ELT(r, 0, rp);
    std::copy(out.pro.begin(), out.pro.end(), REAL(rp));
    SEXP rm = Rf_allocMatrix(REALSXP, int(out.d), int(out.k));
    SET_VECTOR_ELT(r, 1, rm);
    std::copy(out.mean.begin(), out.mean.end(), REAL(rm));
    SEXP rs = Rf_alloc3DArray(REALSXP, int(out.d), int(out.d), int(out.k));
    SET_VECTOR_ELT(r, 2, rs);
    std::copy(out.sigma.begin(), out.sigma.end(), REAL(rs));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(nm, 0, Rf_mkChar("pro"));
    SET_STRING_ELT(nm, 1, Rf_mkChar("mean"));
    SET_STRING_ELT(nm, 2, Rf_mkChar("sigma"));
    Rf_setAttrib(r, R_NamesSymbol, nm);
    UNPROTECT(2);
    return r;
  });
}

// Whether pro, mean and sigma pass check_gaussians() with nothing to
// convert: plain doubles without attributes (pro) or class (mean, sigma),
// k >= 1 proportions finite and positive, finite means, and sigma a
// d x d x k array of symmetric finite covariances (the core's test). False sends the
// caller to the R checks, whose errors name what is wrong. O(k d^2).
bool r_plain_gaussians(SEXP pro, SEXP mean, SEXP sigma) {
  if (TYPEOF(pro) != REALSXP || ATTRIB(pro) != R_NilValue || TYPEOF(mean) != REALSXP ||
      OBJECT(mean) || TYPEOF(sigma) != REALSXP || OBJECT(sigma))
    return false;
  const R_xlen_t k = Rf_xlength(pro);
  SEXP dim = Rf_getAttrib(sigma, R_DimSymbol);
  if (k < 1 || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 3) return false;
  const R_xlen_t d = INTEGER(dim)[0];
  if (INTEGER(dim)[1] != d || Rf_xlength(sigma) != d * d * INTEGER(dim)[2]) return false;
  const double *p = REAL(pro), *m = REAL(mean);
  for (R_xlen_t j = 0; j < k; ++j)
    if (!std::isfinite(p[j]) || !(p[j] > 0)) return false;
  for (R_xlen_t i = 0; i < Rf_xlength(mean); ++i)
    if (!std::isfinite(m[i])) return false;
  return r_first_asymmetric(sigma) == 0;
}

int r_first_asymmetric(SEXP sigma) {
  SEXP dim = Rf_getAttrib(sigma, R_DimSymbol);
  if (TYPEOF(sigma) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 3 ||
      INTEGER(dim)[0] != INTEGER(dim)[1] ||
      Rf_xlength(sigma) != R_xlen_t(INTEGER(dim)[0]) * INTEGER(dim)[0] * INTEGER(dim)[2])
    throw std::invalid_argument("`sigma` must be a d x d x k array of doubles");
  const core::index_t d = INTEGER(dim)[0], k = INTEGER(dim)[2];
  const core::index_t j = gauss::first_asymmetric(REAL(sigma), d, k);
  return j == k ? 0 : int(j) + 1;
}

// Whether every value of the numeric vector x is finite (never NA or
// NaN): one pass that stops at the first that is not, where min() and max()
// read it all twice. O(length).
bool r_all_finite(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  if (TYPEOF(x) == INTSXP) {
    const int *v = INTEGER(x);
    for (R_xlen_t i = 0; i < n; ++i)
      if (v[i] == NA_INTEGER) return false;
    return true;
  }
  if (TYPEOF(x) != REALSXP) return false;
  const double *v = REAL(x);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A Gaussian hierarchy's merges as the pair engine reports them (a, b,
// value; 0-based) with its levels and its merge table, list(a, b, value,
// levels, merges), as new_hierarchy() lays them out: built here, where the
// merges are, for in R each piece is a measurable share of a small fit's
// merging.
SEXP r_gaussian_merges(const std::vector<core::Pair> &steps, core::index_t k) {
  const Rcpp::RObject pairs = r_merges(steps), table = r_merge_table(steps, k);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP out_names = PROTECT(Rf_allocVector(STRSXP, 5));
    const char *parts[] = {"a", "b", "value", "levels", "merges"};
    for (int j = 0; j < 5; ++j)
      SET_STRING_ELT(out_names, j, Rf_mkChar(parts[j]));
    for (int j = 0; j < 3; ++j)
      SET_VECTOR_ELT(out, j, VECTOR_ELT(pairs, j));
    for (int j = 0; j < 2; ++j)
      SET_VECTOR_ELT(out, 3 + j, VECTOR_ELT(table, j));
    Rf_setAttrib(out, R_NamesSymbol, out_names);
    UNPROTECT(2);
    return out;
  });
}

} // namespace kelvra
