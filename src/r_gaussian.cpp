// The Gaussian criteria's R objects: mixtures, samples and clusters from
// R's arrays, and the Gaussians and merges of a hierarchy as R lists.
#include "kelvra.h"

#include "r_convert.h"

#include "core/gaussian_input.h"

#include <algorithm>

namespace kelvra {

// A mixture, and the sample it was fitted to, from R's arrays.
gauss::Mixture r_mixture(SEXP pro, SEXP mean, SEXP sigma) {
  NumericVector p = as_row(pro), mu = as_row(mean), s = as_row(sigma);
  return gauss::mixture_of(p.begin(), p.size(), mu.begin(), mu.size(), s.begin(),
                           s.size());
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

// The merges of a Gaussian hierarchy with its levels, list(a, b, value,
// levels): one call where two cost a share of a small fit's merging. A pair
// without a comparable value is joined at positions 1 and 2, as
// new_hierarchy() records it.
SEXP r_gaussian_merges(const std::vector<core::Pair> &steps, core::index_t k) {
  std::vector<core::Join> joins;
  for (const core::Pair &p : steps)
    joins.push_back(p.a < 0 ? core::Join{0, 1}
                            : core::Join{core::index_t(p.a), core::index_t(p.b)});
  const Rcpp::RObject merges = r_merges(steps), levels = r_levels(joins, k);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char *labels[] = {"a", "b", "value", "levels"};
    for (int j = 0; j < 3; ++j)
      SET_VECTOR_ELT(out, j, VECTOR_ELT(merges, j));
    SET_VECTOR_ELT(out, 3, levels);
    for (int j = 0; j < 4; ++j)
      SET_STRING_ELT(names, j, Rf_mkChar(labels[j]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  });
}

} // namespace kelvra
