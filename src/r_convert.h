// The entry points' converters of R objects: each checks what it takes
// and throws an Rcpp exception (which the frame turns into an R error)
// when the object is not that.
#ifndef KELVRA_R_CONVERT_H
#define KELVRA_R_CONVERT_H

#include "kelvra.h"

#include "core/gaussian.h"
#include "core/levels.h"

#include <vector>

namespace kelvra {

// Logical, integer, double, complex or raw, or Rcpp's "not compatible" error.
void require_numeric_type(SEXP x);

// x as `type` (R's coercion), an ALTREP vector expanded, under unwind protection.
SEXP coerced(SEXP x, SEXPTYPE type);

NumericVector as_row(SEXP x);
// A matrix whose "dim" fits its length.
NumericMatrix as_matrix(SEXP x);
// R's coercion to one integer (NA for NaN and out of range).
int as_index(SEXP x);
String as_name(SEXP x);
std::vector<core::Join> as_joins(SEXP first, SEXP second);
core::index_t as_count(SEXP x);
double as_number(SEXP x);
gauss::Criterion as_gaussian(SEXP x);
bool as_flag(SEXP x);

SEXP scalar(double x);

// An index a criterion function may read: 0 <= index < length.
void require_in_row(const char *arg, int index, R_xlen_t length);

// The Gaussian criteria's converters (r_gaussian.cpp).
gauss::Mixture r_mixture(SEXP pro, SEXP mean, SEXP sigma);
gauss::Mixture with_posterior(gauss::Mixture m, SEXP z);
// Reads x (data) and w (z) in place: they must outlive the sample.
gauss::Sample r_sample(const gauss::Mixture &m, const NumericVector &x,
                       const NumericVector &w);
std::vector<std::vector<core::index_t>> r_clusters(SEXP clusters);
SEXP r_gaussians(const gauss::Mixture &out);
bool r_plain_gaussians(SEXP pro, SEXP mean, SEXP sigma);
// The first component (1-based) of the d x d x k double array sigma whose
// covariance is not symmetric and finite, 0 for none.
int r_first_asymmetric(SEXP sigma);
bool r_all_finite(SEXP x);
SEXP r_gaussian_merges(const std::vector<core::Pair> &steps, core::index_t k);

// A hierarchy's levels and merge table, list(levels, merges), from its
// merge record (r_merge_table.cpp); the record as R code holds it.
SEXP r_merge_table(const std::vector<core::Pair> &steps, core::index_t k);
std::vector<core::Pair> r_pairs(SEXP a, SEXP b, SEXP value);

} // namespace kelvra

#endif
