// The entry points' converters of R objects into what the library takes:
// types, lengths and ranges checked first, with messages that say what
// must hold.
#include "r_convert.h"

#include "core/names.h"

#include <string>
#include <utility>

namespace kelvra {

// Rcpp's own converters word their errors differently and accept a second
// string silently, so types and lengths are checked here first.
namespace {

const char *const not_compatible = "not compatible with requested type";

// Rcpp's own class, with a message that can say what is wrong.
struct not_a_matrix : Rcpp::not_a_matrix {
  explicit not_a_matrix(std::string text = "not a matrix") : text(std::move(text)) {}
  const char *what() const throw() { return text.c_str(); }
  std::string text;
};

} // namespace

void require_numeric_type(SEXP x) {
  switch (TYPEOF(x)) {
  case LGLSXP:
  case INTSXP:
  case REALSXP:
  case CPLXSXP:
  case RAWSXP: return;
  default: throw Rcpp::not_compatible(not_compatible);
  }
}

// R's coercion allocates, and it warns for lost values, which
// options(warn = 2) turns into an error: either way it can leave by a long
// jump, which would skip the destructors of the frame (the RNG scope, the
// wrappers made so far). So it runs under unwind protection, and so does
// the expansion of an ALTREP vector, which Rcpp's wrapper would otherwise
// do unprotected when it first asks for the data.
SEXP coerced(SEXP x, SEXPTYPE type) {
  return protected_r([&] {
    SEXP v = TYPEOF(x) == type ? x : Rf_coerceVector(x, type);
    if (ALTREP(v)) {
      // asking for the data pointer makes an ALTREP vector expand itself
      PROTECT(v);
      if (type == REALSXP)
        (void)REAL(v);
      else
        (void)INTEGER(v);
      UNPROTECT(1);
    }
    return v;
  });
}

NumericVector as_row(SEXP x) {
  require_numeric_type(x);
  return NumericVector(coerced(x, REALSXP));
}

// R keeps "dim" consistent with the length, but an object read back by
// unserialize() or made by other native code need not be, and every read
// of the matrix trusts the dimensions.
NumericMatrix as_matrix(SEXP x) {
  require_numeric_type(x);
  NumericVector v(coerced(x, REALSXP));
  SEXP dim = Rf_getAttrib(v, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) throw not_a_matrix();
  const int nrow = INTEGER(dim)[0], ncol = INTEGER(dim)[1];
  if (nrow < 0 || ncol < 0 || R_xlen_t(nrow) * ncol != v.size())
    throw not_a_matrix("not a matrix: its \"dim\" attribute (" + int_text(nrow) + " x " +
                       int_text(ncol) + ") does not fit its length " +
                       std::to_string(v.size()));
  return NumericMatrix(v);
}

// R's coercion to integer: logical TRUE is 1, a double is truncated toward
// zero, NaN and values outside the integer range become NA.
int as_index(SEXP x) {
  if (Rf_xlength(x) != 1) throw Rcpp::not_compatible("expecting a single value");
  require_numeric_type(x);
  return INTEGER(coerced(x, INTSXP))[0];
}

String as_name(SEXP x) {
  if (TYPEOF(x) != STRSXP) throw Rcpp::not_compatible("expecting a string");
  if (Rf_xlength(x) != 1) throw Rcpp::not_compatible("expecting a single value");
  // an ALTREP string vector may make its element (an allocation) when asked
  return String(protected_r([&] { return STRING_ELT(x, 0); }));
}

// R's 1-based positions of a merge record, `first` and `second` of equal
// length, as the core's joins; NA or below 1 is no position of any level.
std::vector<core::Join> as_joins(SEXP first, SEXP second) {
  require_numeric_type(first);
  require_numeric_type(second);
  const Rcpp::IntegerVector a(coerced(first, INTSXP));
  const Rcpp::IntegerVector b(coerced(second, INTSXP));
  if (a.size() != b.size())
    throw std::invalid_argument("`first` and `second` must be as many");
  const auto at = [](int i) {
    return i == NA_INTEGER || i < 1 ? core::index_t(-1) : core::index_t(i - 1);
  };
  std::vector<core::Join> out(a.size());
  for (R_xlen_t s = 0; s < a.size(); ++s)
    out[s] = core::Join{at(a[s]), at(b[s])};
  return out;
}

// A count or a number of clusters, which no negative number is.
core::index_t as_count(SEXP x) {
  const int i = as_index(x);
  return i == NA_INTEGER || i < 0 ? core::index_t(-1) : core::index_t(i);
}

// One number, as R's coercion to double makes it.
double as_number(SEXP x) {
  NumericVector v = as_row(x);
  if (v.size() != 1) throw Rcpp::not_compatible("expecting a single value");
  return v[0];
}

// A Gaussian criterion by its name, or an error listing the names.
gauss::Criterion as_gaussian(SEXP x) { return by_name(as_name(x), core::gaussian_named); }

SEXP scalar(double x) {
  return protected_r([&] { return Rf_ScalarReal(x); });
}

// The criterion functions index the row without a test, so an index must be
// known to lie inside it before one is called.
void require_in_row(const char *arg, int index, R_xlen_t length) {
  if (index != NA_INTEGER && index >= 0 && index < length) return;
  const std::string value = int_text(index);
  std::string range = length == 0
                          ? "an empty row has no valid index"
                          : "valid indices are 0 to " + std::to_string(length - 1);
  throw Rcpp::index_out_of_bounds("%s", "index " + std::string(arg) + " = " + value +
                                            " is outside the row of length " +
                                            std::to_string(length) + " (" + range + ")");
}

// R's TRUE or FALSE, as the R code has checked it.
bool as_flag(SEXP x) {
  if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
    throw Rcpp::not_compatible("expecting TRUE or FALSE");
  return LOGICAL(x)[0] != 0;
}

} // namespace kelvra
