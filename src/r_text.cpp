// The printed text of hierarchies and bootstrap results: R's lists in, the
// core's lines out as a character vector.
#include "kelvra.h"

#include "core/text.h"

#include <string>
#include <vector>

namespace kelvra {

namespace {

SEXP field(const List &x, const char *name) {
  if (!x.containsElementNamed(name))
    throw std::invalid_argument(std::string("the text needs `") + name + "`");
  return x[name];
}

// Integers, NA as `na`.
std::vector<long> whole_numbers(SEXP x, long na = 0) {
  const Rcpp::IntegerVector v(x);
  std::vector<long> out;
  for (int n : v)
    out.push_back(n == NA_INTEGER ? na : long(n));
  return out;
}

std::vector<double> doubles(SEXP x) {
  const NumericVector v(x);
  return std::vector<double>(v.begin(), v.end());
}

// Text as UTF-8, whatever its declared encoding; NA as R prints it.
std::vector<std::string> strings(SEXP x) {
  if (TYPEOF(x) != STRSXP) throw Rcpp::not_compatible("expecting text");
  std::vector<std::string> out;
  for (R_xlen_t j = 0; j < Rf_xlength(x); ++j) {
    SEXP s = STRING_ELT(x, j);
    out.push_back(s == NA_STRING ? "NA" : Rf_translateCharUTF8(s));
  }
  return out;
}

SEXP r_lines(const text::Lines &lines) {
  Rcpp::CharacterVector out(lines.size());
  for (std::size_t j = 0; j < lines.size(); ++j)
    out[j] = Rcpp::String(lines[j], CE_UTF8);
  return out;
}

text::MergeTable merge_table(const List &m) {
  return {whole_numbers(field(m, "step")), whole_numbers(field(m, "clusters")),
          strings(field(m, "first")), strings(field(m, "second")),
          doubles(field(m, "criterion"))};
}

} // namespace

SEXP r_hierarchy_header(SEXP components, SEXP observations, SEXP methods, SEXP left_out,
                        SEXP min_mass) {
  const int n = Rf_asInteger(observations);
  return r_lines(text::hierarchy_header(Rf_asInteger(components),
                                        n == NA_INTEGER ? -1 : n, strings(methods).at(0),
                                        strings(left_out), Rf_asReal(min_mass)));
}

SEXP r_hierarchy_text(SEXP header, SEXP merges, SEXP digits, SEXP summary) {
  const text::MergeTable m = merge_table(merges);
  const int d = Rf_asInteger(digits);
  if (Rf_isNull(summary)) return r_lines(text::hierarchy_lines(strings(header), m, d));
  const List s(summary);
  const std::vector<double> range = doubles(field(s, "range"));
  text::HierarchySummary out{range.at(0), range.at(1),
                             whole_numbers(field(s, "suggested")).at(0)};
  if (out.suggested > 0) {
    out.cluster = whole_numbers(field(s, "cluster"));
    out.components = strings(field(s, "components"));
    if (!Rf_isNull(field(s, "size"))) out.size = whole_numbers(field(s, "size"));
  }
  return r_lines(text::hierarchy_summary_lines(strings(header), m, d, out));
}

SEXP r_bootstrap_text(SEXP summary, SEXP digits, SEXP width) {
  const List s(summary);
  text::BootstrapSummary b;
  b.header = strings(field(s, "header"));
  b.replicates = Rf_asInteger(field(s, "B"));
  b.built = Rf_asInteger(field(s, "built"));
  b.failed = Rf_asInteger(field(s, "failed"));
  b.refit = Rf_asLogical(field(s, "refit")) == TRUE;
  if (s.containsElementNamed("samples")) b.samples = Rf_asInteger(field(s, "samples"));
  if (b.failed > 0) {
    b.first_failure = Rf_asInteger(field(s, "first_failure"));
    b.failure_message = strings(field(s, "failure_message")).at(0);
  }
  const List m(field(s, "merges"));
  b.step = whole_numbers(field(m, "step"));
  b.clusters = whole_numbers(field(m, "clusters"));
  b.forms = strings(field(m, "components"));
  b.criterion = doubles(field(m, "criterion"));
  b.support = doubles(field(m, "support"));
  b.agreement = doubles(field(s, "agreement"));
  const List k(field(s, "k"));
  b.k = whole_numbers(field(k, "k"));
  b.k_replicates = whole_numbers(field(k, "replicates"));
  b.k_share = doubles(field(k, "share"));
  b.rule = strings(field(s, "rule")).at(0);
  b.axis = strings(field(s, "axis")).at(0);
  b.suggested = whole_numbers(field(s, "suggested_h")).at(0);
  return r_lines(text::bootstrap_lines(b, Rf_asInteger(digits), Rf_asInteger(width)));
}

} // namespace kelvra
