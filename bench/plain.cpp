// Results are compared bit for bit with the package, so a * b + c must stay
// two rounded operations: no contraction into fused multiply-adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// The plain yardstick: every computation of the package written out from its
// definitions, the slow way they describe it (one R vector per observation
// per evaluated pair, calls through function pointers, the membership matrix
// updated by a matrix product per merge). It serves as the baseline of the
// timings and as a second, independent reference for exactness on inputs
// too large for the R reference. Component indices are 0-based.
//
// Compile with Rcpp::sourceCpp("bench/plain.cpp").

// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>

#include <cfloat>
#include <cmath>
#include <string>

using namespace Rcpp;

typedef double (*RowFn)(NumericVector, int, int);

namespace {

// ---- weighting and score functions of one posterior row -------------------

double xlog(double x) {
  if (x == 0) return 0.0; // +0 for both signed zeros
  return std::log(x) * x;
}

// 1 when v[c] >= v[i] for every i, stopping at the first failed (ordered)
// comparison, so a NaN anywhere on the way gives 0.
double dominates(NumericVector v, int c) {
  const double x = v[c];
  for (R_xlen_t i = 0; i < v.size(); ++i)
    if (!(x >= v[i])) return 0.0;
  return 1.0;
}

double omega_const(NumericVector, int, int) { return 1.0; }
double omega_prop(NumericVector v, int a, int) { return v[a]; }
double omega_dich(NumericVector v, int a, int) { return dominates(v, a); }

double lambda_prop(NumericVector v, int, int b) { return v[b]; }

double lambda_entropy(NumericVector v, int a, int b) {
  const double s = v[a] + v[b];
  double t = xlog(s);
  t = t - xlog(v[a]);
  t = t - xlog(v[b]);
  return t;
}

double lambda_demp(NumericVector v, int, int b) { return dominates(v, b); }

double lambda_dempMod(NumericVector v, int a, int b) {
  const double s = v[a] + v[b];
  return v[b] / s;
}

// One logarithm of the quotient, not a difference of logarithms.
double lambda_coda(NumericVector v, int a, int b) {
  const double q = v[b] / v[a];
  return std::log(q);
}

// -(la - lb)^2 in its expanded form, which rounds differently and gives NaN
// (not -Inf) when exactly one logarithm is infinite.
double lambda_codaNorm(NumericVector v, int a, int b) {
  const double la = std::log(v[a]);
  const double lb = std::log(v[b]);
  double t = la + la;
  t = t * lb;
  t = t - lb * lb;
  t = t - la * la;
  return t;
}

// ---- method names ----------------------------------------------------------

RowFn get_omega(const std::string& name) {
  if (name == "cnst") return omega_const;
  if (name == "prop") return omega_prop;
  if (name == "dich") return omega_dich;
  stop("unknown weighting method \"" + name +
       "\"; expected one of \"cnst\", \"prop\", \"dich\"");
}

RowFn get_lambda(const std::string& name) {
  if (name == "entr") return lambda_entropy;
  if (name == "demp") return lambda_demp;
  if (name == "demp.mod") return lambda_dempMod;
  if (name == "coda") return lambda_coda;
  if (name == "coda.norm") return lambda_codaNorm;
  if (name == "prop") return lambda_prop;
  stop("unknown score method \"" + name +
       "\"; expected one of \"entr\", "
       "\"demp\", \"demp.mod\", \"coda\", \"coda.norm\", \"prop\"");
}

RowFn get_row_fn(const std::string& name) {
  if (name == "omega_const") return omega_const;
  if (name == "omega_prop") return omega_prop;
  if (name == "omega_dich") return omega_dich;
  if (name == "lambda_prop") return lambda_prop;
  if (name == "lambda_entropy") return lambda_entropy;
  if (name == "lambda_demp") return lambda_demp;
  if (name == "lambda_dempMod") return lambda_dempMod;
  if (name == "lambda_coda") return lambda_coda;
  if (name == "lambda_codaNorm") return lambda_codaNorm;
  stop("unknown row function \"" + name + "\"");
}

// ---- merge selection -------------------------------------------------------

// Weighted mean of the scores over the rows of P (n x k), each row copied
// into a fresh R vector. The sums run in row order, product rounded before
// the addition: that order is part of the result.
double confusion(NumericMatrix P, int a, int b, RowFn omega, RowFn lambda) {
  const int n = P.nrow(), k = P.ncol();
  double S = 0.0, W = 0.0;
  for (int i = 0; i < n; ++i) {
    NumericVector row(k);
    for (int j = 0; j < k; ++j) row[j] = P(i, j);
    const double w = omega(row, a, b);
    const double s = lambda(row, a, b);
    const double ws = w * s;
    S = ws + S;
    W = W + w;
  }
  return S / W;
}

arma::mat criterion_matrix(NumericMatrix P, RowFn omega, RowFn lambda) {
  const int k = P.ncol();
  arma::mat M(k, k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) M(a, b) = confusion(P, a, b, omega, lambda);
  return M;
}

// The ordered pair a != b with the largest criterion; only a strictly larger
// value replaces the best, so ties keep the first pair in scan order and NaN
// never wins. (-1, -1) with the most negative double when nothing qualifies.
List best_pair(NumericMatrix P, RowFn omega, RowFn lambda) {
  const int k = P.ncol();
  double best = -DBL_MAX;
  int best_a = -1, best_b = -1;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      if (a == b) continue;
      const double v = confusion(P, a, b, omega, lambda);
      if (v > best) {
        best = v;
        best_a = a;
        best_b = b;
      }
    }
  NumericVector pair(2);
  pair[0] = best_a;
  pair[1] = best_b;
  return List::create(pair, NumericVector::create(best));
}

// ---- component merging -----------------------------------------------------

void require_pair(int k, int a, int b) {
  if (k < 2 || a < 0 || b < 0 || a >= k || b >= k || a == b)
    stop("cannot merge columns %d and %d of %d", a, b, k);
}

// Columns a and b of P joined (by sum or product) at min(a, b); the columns
// after max(a, b) move down by one.
NumericMatrix merge_columns(NumericMatrix P, int a, int b, bool product) {
  const int n = P.nrow(), k = P.ncol();
  require_pair(k, a, b);
  const int lo = std::min(a, b), hi = std::max(a, b);
  NumericMatrix R(n, k - 1);
  for (int j = 0; j < k; ++j) {
    if (j == a || j == b) continue;
    const int to = j < hi ? j : j - 1;
    for (int i = 0; i < n; ++i) R(i, to) = P(i, j);
  }
  for (int i = 0; i < n; ++i)
    R(i, lo) = product ? P(i, a) * P(i, b) : P(i, a) + P(i, b);
  return R;
}

// The k x (k-1) 0/1 matrix that maps the columns of a merge: row r goes to
// column r below hi, to lo at hi, and to r - 1 above hi.
NumericMatrix merging_matrix(int k, int a, int b) {
  require_pair(k, a, b);
  const int lo = std::min(a, b), hi = std::max(a, b);
  NumericMatrix G(k, k - 1);
  for (int r = 0; r < k; ++r) G(r, r < hi ? r : (r == hi ? lo : r - 1)) = 1.0;
  return G;
}

// Cluster c of a K x k membership matrix: the 1-based numbers of the input
// components whose entry is exactly 1.
template <class Vec>
Vec members(const arma::mat& M, arma::uword c) {
  int count = 0;
  for (arma::uword r = 0; r < M.n_rows; ++r) count += M(r, c) == 1.0;
  Vec v(count);
  int at = 0;
  for (arma::uword r = 0; r < M.n_rows; ++r)
    if (M(r, c) == 1.0) v[at++] = r + 1;
  return v;
}

template <class Vec>
List partition(const arma::mat& M) {
  List part(M.n_cols);
  for (arma::uword c = 0; c < M.n_cols; ++c) part[c] = members<Vec>(M, c);
  return part;
}

// The merge between two levels; an error when no pair qualified, since the
// merge would then name columns that do not exist.
void merge_level(NumericMatrix& current, arma::mat& M, List best, int k,
                 bool product) {
  NumericVector pair = best[0];
  const int a = static_cast<int>(pair[0]), b = static_cast<int>(pair[1]);
  if (a < 0 || b < 0)
    stop("no pair of the %d clusters has a comparable criterion", k);
  current = merge_columns(current, a, b, product);
  arma::mat G = as<arma::mat>(merging_matrix(k, a, b));
  M = M * G;
}

} // namespace

// ---- exported ---------------------------------------------------------------

// [[Rcpp::export]]
double plain_row(std::string fn, NumericVector v, int a, int b) {
  if (a < 0 || b < 0 || a >= v.size() || b >= v.size())
    stop("indices must lie inside the row");
  return get_row_fn(fn)(v, a, b);
}

// [[Rcpp::export]]
double plain_criterion(NumericMatrix P, int a, int b, std::string omega,
                       std::string lambda) {
  RowFn score = get_lambda(lambda), weight = get_omega(omega);
  if (a < 0 || b < 0 || a >= P.ncol() || b >= P.ncol())
    stop("indices must be columns of P");
  return confusion(P, a, b, weight, score);
}

// [[Rcpp::export]]
arma::mat plain_criterion_matrix(NumericMatrix P, std::string omega,
                                 std::string lambda) {
  RowFn score = get_lambda(lambda), weight = get_omega(omega);
  return criterion_matrix(P, weight, score);
}

// [[Rcpp::export]]
List plain_best_pair(NumericMatrix P, std::string omega, std::string lambda) {
  RowFn score = get_lambda(lambda), weight = get_omega(omega);
  return best_pair(P, weight, score);
}

// [[Rcpp::export]]
NumericMatrix plain_merge(NumericMatrix P, int a, int b) {
  return merge_columns(P, a, b, false);
}

// [[Rcpp::export]]
NumericMatrix plain_merge_mult(NumericMatrix P, int a, int b) {
  return merge_columns(P, a, b, true);
}

// [[Rcpp::export]]
NumericMatrix plain_merging_matrix(int k, int a, int b) {
  return merging_matrix(k, a, b);
}

// Every level from K clusters to 1 under the sum merge:
// list(hierarchy, merge values); hierarchy[[k]] is the partition at k
// clusters (numeric membership vectors), merge values[[k - 1]] the criterion
// of the merge from k to k - 1, merge values[[K]] = 0.
// [[Rcpp::export]]
List plain_hierarchy(NumericMatrix P, std::string omega, std::string lambda) {
  const int K = P.ncol();
  if (K < 1) stop("P must have at least one column");
  RowFn score = get_lambda(lambda), weight = get_omega(omega);
  List hierarchy(K);
  NumericVector values(K);
  arma::mat M = arma::eye<arma::mat>(K, K);
  NumericMatrix current = P;
  for (int k = K; k >= 2; --k) {
    hierarchy[k - 1] = partition<NumericVector>(M);
    if (k == 2) break;
    List best = best_pair(current, weight, score);
    values[k - 2] = as<double>(best[1]);
    merge_level(current, M, best, k, false);
    checkUserInterrupt();
  }
  List last = best_pair(current, weight, score);
  values[0] = as<double>(last[1]);
  NumericVector all(K);
  for (int r = 0; r < K; ++r) all[r] = r + 1;
  hierarchy[0] = List::create(all);
  return List::create(hierarchy, values);
}

// The levels K down to 2 under the product merge, in K slots: slot i holds
// the partition at K - i + 1 clusters (integer membership vectors), the last
// slot stays NULL.
// [[Rcpp::export]]
List plain_hierarchy_mult(NumericMatrix P, std::string omega,
                          std::string lambda) {
  const int K = P.ncol();
  List levels(K);
  RowFn score = get_lambda(lambda), weight = get_omega(omega);
  if (K <= 1) return levels;
  arma::mat M = arma::eye<arma::mat>(K, K);
  NumericMatrix current = P;
  for (int i = 0; i <= K - 2; ++i) {
    const int k = K - i;
    levels[i] = partition<IntegerVector>(M);
    if (k == 2) break;
    merge_level(current, M, best_pair(current, weight, score), k, true);
  }
  return levels;
}
