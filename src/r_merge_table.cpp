// A hierarchy's merges and levels as R lists: the core's table, 1-based,
// its placeholder's criterion NA.
#include "kelvra.h"

#include "r_convert.h"

#include "core/merge_table.h"

namespace kelvra {

SEXP r_merge_table(const std::vector<core::Pair> &steps, core::index_t k) {
  const core::MergeTable t = core::merge_table(steps, k);
  const Rcpp::RObject levels = r_levels(t.joins, k);
  return protected_r([&] {
    const int n = int(t.step.size());
    SEXP merges = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP columns[5];
    for (int j = 0; j < 5; ++j) {
      columns[j] = Rf_allocVector(j < 4 ? INTSXP : REALSXP, n);
      SET_VECTOR_ELT(merges, j, columns[j]);
    }
    for (int s = 0; s < n; ++s) {
      INTEGER(columns[0])[s] = int(t.step[s]);
      INTEGER(columns[1])[s] = int(t.clusters[s]);
      INTEGER(columns[2])[s] = int(t.joins[s].a) + 1;
      INTEGER(columns[3])[s] = int(t.joins[s].b) + 1;
      REAL(columns[4])[s] = t.comparable[s] ? t.criterion[s] : NA_REAL;
    }
    const char *labels[] = {"step", "clusters", "first", "second", "criterion"};
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
    for (int j = 0; j < 5; ++j)
      SET_STRING_ELT(names, j, Rf_mkChar(labels[j]));
    Rf_setAttrib(merges, R_NamesSymbol, names);
    Rf_setAttrib(merges, R_ClassSymbol, Rf_mkString("data.frame"));
    // .set_row_names(n): compact row names, none for an empty table
    SEXP rows = PROTECT(n > 0 ? Rf_allocVector(INTSXP, 2) : Rf_allocVector(INTSXP, 0));
    if (n > 0) {
      INTEGER(rows)[0] = NA_INTEGER;
      INTEGER(rows)[1] = -n;
    }
    Rf_setAttrib(merges, R_RowNamesSymbol, rows);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, levels);
    SET_VECTOR_ELT(out, 1, merges);
    SEXP out_names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(out_names, 0, Rf_mkChar("levels"));
    SET_STRING_ELT(out_names, 1, Rf_mkChar("merges"));
    Rf_setAttrib(out, R_NamesSymbol, out_names);
    UNPROTECT(5);
    return out;
  });
}

// The record R code holds, list(a, b, value) with 0-based positions and -1
// for none, as the core's pairs.
std::vector<core::Pair> r_pairs(SEXP a, SEXP b, SEXP value) {
  const Rcpp::IntegerVector first(coerced(a, INTSXP)), second(coerced(b, INTSXP));
  const NumericVector v(coerced(value, REALSXP));
  if (first.size() != second.size() || first.size() != v.size())
    throw std::invalid_argument("`a`, `b` and `value` must be as many");
  std::vector<core::Pair> out;
  for (R_xlen_t s = 0; s < first.size(); ++s) {
    const bool none = first[s] == NA_INTEGER || first[s] < 0;
    out.push_back(none ? core::no_pair()
                       : core::Pair{long(first[s]), long(second[s]), v[s]});
  }
  return out;
}

} // namespace kelvra
