// The .Call entry points: one call frame and the routine table; the
// converters are r_convert.h's, the progress bar r_watch.h's. No logic
// lives here beyond converting R objects.
#include "kelvra.h"

#include "r_convert.h"
#include "r_watch.h"

#include "core/gaussian.h"
#include "core/log_posterior.h"
#include "core/names.h"
#include "core/probe.h"

#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using namespace kelvra;

// An R error of class kelvra_no_pair (then error, condition) with `text`,
// signalled once no C++ object of the call is left; stop() does not return.
void signal_no_pair(const char *text) {
  SEXP cond = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(cond, 0, Rf_mkString(text));
  SEXP names = Rf_allocVector(STRSXP, 2);
  Rf_setAttrib(cond, R_NamesSymbol, names);
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  SEXP cls = Rf_allocVector(STRSXP, 3);
  Rf_setAttrib(cond, R_ClassSymbol, cls);
  SET_STRING_ELT(cls, 0, Rf_mkChar("kelvra_no_pair"));
  SET_STRING_ELT(cls, 1, Rf_mkChar("error"));
  SET_STRING_ELT(cls, 2, Rf_mkChar("condition"));
  SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(call, R_BaseEnv);
  UNPROTECT(2);
}

// The call in the frame's scope: result holder, a scope held for the call,
// and every exception turned into an R error or interrupt, except the
// engine's "no pair", whose message goes to `no_pair`.
template <class Scope, class Body> SEXP scoped(Body &body, char (&no_pair)[512]) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Scope scope;
  try {
    rcpp_result_gen = body();
  } catch (const core::no_comparable_pair &e) {
    std::snprintf(no_pair, sizeof no_pair, "%s", e.what());
    return R_NilValue;
  }
  return rcpp_result_gen;
  END_RCPP
}

// The frame shared by every entry point; a level without a comparable pair
// becomes a condition of its own class, for R code to recognise it by.
template <class Scope, class Body> SEXP frame(Body body) {
  char no_pair[512] = "";
  SEXP out = scoped<Scope>(body, no_pair);
  if (no_pair[0]) signal_no_pair(no_pair);
  return out;
}

// The fourteen library entry points hold the random-number scope, as do
// the internal calls that draw from R's generator.
template <class Body> SEXP call_frame(Body body) { return frame<Rcpp::RNGScope>(body); }

// The R interface's own calls draw no random numbers, and the scope would
// create .Random.seed where there is none: they hold nothing.
struct NoScope {};
template <class Body> SEXP internal_frame(Body body) { return frame<NoScope>(body); }

// The weighting or the score of one row for (a, b), as the core computes it.
double row_value(core::Weight w, const core::StridedRow &row, int a, int) {
  return core::weight_value(w, row, a);
}
double row_value(core::Score s, const core::StridedRow &row, int a, int b) {
  return core::score_value(s, row, a, b);
}

template <class Method> SEXP row_entry(Method method, SEXP row, SEXP a, SEXP b) {
  return call_frame([&] {
    NumericVector v = as_row(row);
    int ia = as_index(a), ib = as_index(b);
    require_in_row("a", ia, v.size());
    require_in_row("b", ib, v.size());
    const core::StridedRow r{v.begin(), 1, core::index_t(v.size())};
    return scalar(row_value(method, r, ia, ib));
  });
}

SEXP merge_entry(bool product, SEXP P, SEXP a, SEXP b) {
  return call_frame([&] {
    NumericMatrix m = as_matrix(P);
    int ia = as_index(a), ib = as_index(b);
    return SEXP(joined_columns(m, ia, ib, product));
  });
}

template <SEXP (*fn)(NumericMatrix, const MethodPair &)>
SEXP method_entry(SEXP P, SEXP omega, SEXP lambda) {
  return call_frame([&] {
    NumericMatrix m = as_matrix(P);
    String w = as_name(omega), s = as_name(lambda);
    return fn(m, methods_named(w, s));
  });
}

} // namespace

#define ROW_ENTRY(name, method)                                                          \
  extern "C" SEXP kelvra_##name(SEXP v, SEXP a, SEXP b) {                                \
    return row_entry(core::method, v, a, b);                                             \
  }
#define MERGE_ENTRY(name, product)                                                       \
  extern "C" SEXP kelvra_##name(SEXP P, SEXP a, SEXP b) {                                \
    return merge_entry(product, P, a, b);                                                \
  }
#define METHOD_ENTRY(name, fn)                                                           \
  extern "C" SEXP kelvra_##name(SEXP P, SEXP omega, SEXP lambda) {                       \
    return method_entry<fn>(P, omega, lambda);                                           \
  }

// The fourteen entry points of the library's fixed interface.
ROW_ENTRY(omega_dich, W_DICH)
ROW_ENTRY(omega_prop, W_PROP)
ROW_ENTRY(omega_const, W_CNST)
ROW_ENTRY(lambda_prop, S_PROP)
ROW_ENTRY(lambda_codaNorm, S_CODA_NORM)
ROW_ENTRY(lambda_coda, S_CODA)
ROW_ENTRY(lambda_dempMod, S_DEMP_MOD)
ROW_ENTRY(lambda_demp, S_DEMP)
ROW_ENTRY(lambda_entropy, S_ENTR)
MERGE_ENTRY(mergeComponents_mult, true)
MERGE_ENTRY(mergeComponents, false)
METHOD_ENTRY(get_hierarchical_partition_mult_fast, product_levels)
METHOD_ENTRY(get_hierarchical_partition_cpp, sum_hierarchy)
METHOD_ENTRY(merge_step_cpp, merge_step)

namespace {

// A log posterior beside P: NULL for none, else a matrix of P's shape.
const double *as_logs(SEXP L, const NumericMatrix &P, NumericMatrix &hold) {
  if (Rf_isNull(L)) return nullptr;
  hold = as_matrix(L);
  if (hold.nrow() != P.nrow() || hold.ncol() != P.ncol())
    throw std::invalid_argument("the log posterior must have the posterior's shape");
  return hold.begin();
}

// Observation weights beside P: NULL for none, else one per row (the R code
// has checked their values).
const double *as_weights(SEXP W, const NumericMatrix &P, NumericVector &hold) {
  if (Rf_isNull(W)) return nullptr;
  hold = as_row(W);
  if (hold.size() != P.nrow())
    throw std::invalid_argument(
        "the weights must have one value per row of the posterior");
  return hold.begin();
}

// The R interface's path with a thread count and a progress bar,
// interruptible throughout; `checked`, after the input checks; `L`, the log
// posterior beside P or NULL; `W`, the observation weights or NULL.
SEXP engine_entry(bool checked, SEXP P, SEXP L, SEXP omega, SEXP lambda, SEXP mode,
                  SEXP threads, SEXP progress, SEXP W = R_NilValue) {
  return internal_frame([&] {
    NumericMatrix m = as_matrix(P);
    NumericMatrix hold;
    const double *logs = as_logs(L, m, hold);
    NumericVector held;
    const double *weights = as_weights(W, m, held);
    String w = as_name(omega), s = as_name(lambda), md = as_name(mode);
    const int t = as_index(threads);
    Watch watch(as_flag(progress), m.ncol(), md == String("matrix"));
    const core::Poll poll = [&](const core::Progress &p) { watch(p); };
    Rcpp::RObject out =
        checked ? kelvra::engine_checked(m, w, s, md, t, poll, logs, weights)
                : kelvra::engine(m, w, s, md, t, poll, nullptr, logs, weights);
    watch.done();
    return out;
  });
}

} // namespace

// Internal: the engine with a progress bar, on P and its log posterior L
// (NULL for none); `checked`, after the input checks, as list(result, check).
extern "C" SEXP kelvra_run_engine(SEXP P, SEXP L, SEXP omega, SEXP lambda, SEXP mode,
                                  SEXP threads, SEXP progress, SEXP checked) {
  return engine_entry(as_flag(checked), P, L, omega, lambda, mode, threads, progress);
}

// Internal: the same with W, the observation weights (NULL for none).
extern "C" SEXP kelvra_run_weighted(SEXP P, SEXP L, SEXP omega, SEXP lambda, SEXP mode,
                                    SEXP threads, SEXP progress, SEXP checked, SEXP W) {
  return engine_entry(as_flag(checked), P, L, omega, lambda, mode, threads, progress, W);
}

// Internal: the engine on a dgCMatrix's slots (dims = c(n, k), p, i, x),
// checked first, with a progress bar, as list(result, list(checks, first
// negative position)).
extern "C" SEXP kelvra_sparse_engine(SEXP dims, SEXP p, SEXP i, SEXP x, SEXP omega,
                                     SEXP lambda, SEXP mode, SEXP progress) {
  return internal_frame([&] {
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 || TYPEOF(p) != INTSXP ||
        TYPEOF(i) != INTSXP || TYPEOF(x) != REALSXP)
      throw std::invalid_argument(
          "a sparse posterior needs integer dims, p, i and double x");
    const int n = INTEGER(dims)[0], k = INTEGER(dims)[1];
    if (n < 0 || k < 0 || XLENGTH(p) != R_xlen_t(k) + 1 || XLENGTH(i) != XLENGTH(x) ||
        INTEGER(p)[k] != XLENGTH(x))
      throw std::invalid_argument("the slots of a sparse posterior do not agree");
    const core::SparseColumns<int> P{core::index_t(n), core::index_t(k), INTEGER(p),
                                     INTEGER(i), REAL(x)};
    String w = as_name(omega), s = as_name(lambda), md = as_name(mode);
    Watch watch(as_flag(progress), P.k, md == String("matrix"));
    const core::Poll poll = [&](const core::Progress &at) { watch(at); };
    Rcpp::RObject out = kelvra::sparse_engine(P, w, s, md, poll);
    watch.done();
    return out;
  });
}

// Internal: the n x k log posterior of the n x d data X under a Gaussian
// mixture, on `threads` threads, interruptible.
extern "C" SEXP kelvra_log_posterior(SEXP pro, SEXP mean, SEXP sigma, SEXP X,
                                     SEXP threads) {
  return internal_frame([&] {
    NumericMatrix x = as_matrix(X);
    const gauss::Mixture m = r_mixture(pro, mean, sigma);
    if (core::index_t(x.ncol()) != m.d)
      throw std::invalid_argument("the data must have one column per dimension of the "
                                  "mixture (" +
                                  std::to_string(m.d) + "), not " +
                                  std::to_string(x.ncol()));
    const int t = threads_to_run(as_index(threads));
    std::vector<double> out(std::size_t(x.nrow()) * m.k);
    const core::index_t far =
        gauss::log_posterior(m, x.begin(), x.nrow(), t, out.data(),
                             [](const core::Progress &) { r_check_interrupt(); });
    if (far != core::LogCheck::none)
      throw std::invalid_argument(
          "the data must hold observations within reach of the components; row " +
          std::to_string(far + 1) +
          " is so far from every one that its log density is -Inf under each, and it has "
          "no log posterior.");
    return r_matrix(out.data(), x.nrow(), m.k);
  });
}

// Internal: the checks of a log posterior matrix, as a named double vector of
// 1-based positions (0 for none) and the first off row's log sum.
extern "C" SEXP kelvra_check_log_posterior(SEXP L, SEXP threads) {
  return internal_frame([&] {
    NumericMatrix m = as_matrix(L);
    const int t = threads_to_run(as_index(threads));
    const core::LogCheck c =
        core::check_log_posterior(m.begin(), m.nrow(), m.ncol(), t,
                                  [](const core::Progress &) { r_check_interrupt(); });
    const auto at = [](core::index_t i) {
      return i == core::LogCheck::none ? 0.0 : double(i) + 1.0;
    };
    const double values[] = {at(c.first_nan), at(c.first_positive), at(c.first_row_off),
                             c.first_row_sum};
    return protected_r([&] {
      const char *names[] = {"nan", "positive", "row_off", "row_sum"};
      SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
      SEXP nm = PROTECT(Rf_allocVector(STRSXP, 4));
      for (int j = 0; j < 4; ++j) {
        REAL(out)[j] = values[j];
        SET_STRING_ELT(nm, j, Rf_mkChar(names[j]));
      }
      Rf_setAttrib(out, R_NamesSymbol, nm);
      UNPROTECT(2);
      return out;
    });
  });
}

// Internal: the engine alone, for tests and the self-check.
extern "C" SEXP kelvra_engine(SEXP P, SEXP omega, SEXP lambda, SEXP mode, SEXP threads) {
  return engine_entry(false, P, R_NilValue, omega, lambda, mode, threads,
                      Rf_ScalarLogical(FALSE));
}

// The table or the merges of m under `criterion`, joined clusters pooled by
// their moments (s null) or re-estimated from the sample s.
SEXP gaussian_run(const gauss::Mixture &m, const gauss::Sample *s, SEXP criterion,
                  bool matrix, SEXP progress, int threads) {
  const gauss::Criterion c = as_gaussian(criterion);
  Watch watch(as_flag(progress), m.k, matrix);
  const core::Poll poll = [&](const core::Progress &at) { watch(at); };
  Rcpp::RObject out;
  if (matrix)
    out = r_matrix(gauss::criterion_table(m, c, poll, threads).data(), m.k, m.k);
  else if (s)
    out = r_gaussian_merges(gauss::merge_sequence(m, *s, c, poll, threads), m.k);
  else
    out = r_gaussian_merges(gauss::merge_sequence(m, c, poll, threads), m.k);
  watch.done();
  return out;
}

// The Gaussian call of every entry below: the components' N x K posterior
// z (or NULL), which "demp" compares; with the data (N x d, or NULL) the
// merges re-estimate each joined cluster from it, weighted by its summed
// posterior z. NULL threads: one.
SEXP gaussian_entry(SEXP pro, SEXP mean, SEXP sigma, SEXP z, SEXP data, SEXP criterion,
                    SEXP mode, SEXP progress, SEXP threads) {
  return internal_frame([&] {
    const int t = Rf_isNull(threads) ? 1 : threads_to_run(as_index(threads));
    if (!Rf_isNull(data)) {
      const gauss::Mixture m = r_mixture(pro, mean, sigma);
      const NumericVector x = as_row(data), w = as_row(z);
      const gauss::Sample s = r_sample(m, x, w);
      return gaussian_run(m, &s, criterion, false, progress, t);
    }
    const bool matrix = as_name(mode) == String("matrix");
    const gauss::Mixture m = r_mixture(pro, mean, sigma);
    return gaussian_run(Rf_isNull(z) ? m : with_posterior(m, z), nullptr, criterion,
                        matrix, progress, t);
  });
}

// Internal: the Gaussian criteria of a mixture's components, as a table
// ("matrix") or as the merges of a hierarchy, with the engine's watch; on
// `threads` threads, the same results for any number.
extern "C" SEXP kelvra_gaussian_threads(SEXP pro, SEXP mean, SEXP sigma, SEXP z,
                                        SEXP data, SEXP criterion, SEXP mode,
                                        SEXP progress, SEXP threads) {
  return gaussian_entry(pro, mean, sigma, z, data, criterion, mode, progress, threads);
}

// Internal: the same on one thread, without posterior or data.
extern "C" SEXP kelvra_gaussian(SEXP pro, SEXP mean, SEXP sigma, SEXP criterion,
                                SEXP mode, SEXP progress) {
  return gaussian_entry(pro, mean, sigma, R_NilValue, R_NilValue, criterion, mode,
                        progress, R_NilValue);
}

// Internal: the same with the components' posterior z.
extern "C" SEXP kelvra_gaussian_posterior(SEXP pro, SEXP mean, SEXP sigma, SEXP z,
                                          SEXP criterion, SEXP mode, SEXP progress) {
  return gaussian_entry(pro, mean, sigma, z, R_NilValue, criterion, mode, progress,
                        R_NilValue);
}

// Internal: the same merges re-estimated from the data.
extern "C" SEXP kelvra_gaussian_data(SEXP pro, SEXP mean, SEXP sigma, SEXP data, SEXP z,
                                     SEXP criterion, SEXP progress) {
  return gaussian_entry(pro, mean, sigma, z, data, criterion, R_NilValue, progress,
                        R_NilValue);
}

// Internal: the first component (1-based) whose covariance is not symmetric
// and finite, 0 for none.
extern "C" SEXP kelvra_first_asymmetric(SEXP sigma) {
  return internal_frame([&] { return Rf_ScalarInteger(r_first_asymmetric(sigma)); });
}

// Internal: TRUE when the parameters need neither a conversion nor R's checks.
extern "C" SEXP kelvra_gaussians_plain(SEXP pro, SEXP mean, SEXP sigma) {
  return Rf_ScalarLogical(r_plain_gaussians(pro, mean, sigma));
}

// Internal: TRUE when every value of a numeric vector is finite.
extern "C" SEXP kelvra_all_finite(SEXP x) { return Rf_ScalarLogical(r_all_finite(x)); }

// Internal: the moment-matched Gaussians of clusters of a mixture's
// components (a list of 1-based component numbers per cluster), as
// list(pro, mean, sigma) in R's layout.
extern "C" SEXP kelvra_gaussian_moments(SEXP pro, SEXP mean, SEXP sigma, SEXP clusters) {
  return internal_frame([&] {
    return r_gaussians(gauss::moments(r_mixture(pro, mean, sigma), r_clusters(clusters)));
  });
}

// Internal: the same clusters re-estimated from the data, as
// kelvra_gaussian_data() joins them.
extern "C" SEXP kelvra_gaussian_reestimated(SEXP pro, SEXP mean, SEXP sigma, SEXP data,
                                            SEXP z, SEXP clusters) {
  return internal_frame([&] {
    const gauss::Mixture m = r_mixture(pro, mean, sigma);
    const NumericVector x = as_row(data), w = as_row(z);
    return r_gaussians(gauss::reestimated(m, r_sample(m, x, w), r_clusters(clusters)));
  });
}

// Internal: the Gaussians of the k classes of a hard clustering, `labels`
// (0 to k - 1) one per row of the double matrix `data`, as
// list(pro, mean, sigma, ridge, scale).
extern "C" SEXP kelvra_class_gaussians(SEXP data, SEXP labels, SEXP k) {
  return internal_frame([&] {
    NumericMatrix x = as_matrix(data);
    const Rcpp::IntegerVector l(labels);
    if (l.size() != x.nrow())
      throw std::invalid_argument("the labels must be one per row of the data");
    const gauss::ClassGaussians g =
        gauss::class_gaussians(core::index_t(x.nrow()), core::index_t(x.ncol()),
                               x.begin(), l.begin(), core::index_t(as_index(k)));
    Rcpp::List out(r_gaussians(g.m));
    out.push_back(Rcpp::NumericVector(g.ridge.begin(), g.ridge.end()), "ridge");
    out.push_back(Rcpp::NumericVector(g.scale.begin(), g.scale.end()), "scale");
    return out;
  });
}

// Internal: the engine's failure at a level of `k` clusters without a
// comparable pair, for the R code's own merges.
extern "C" SEXP kelvra_no_pair(SEXP k) {
  return internal_frame(
      [&]() -> SEXP { throw core::no_comparable_pair(core::index_t(as_index(k))); });
}

// Internal: the levels of a hierarchy from its merges, 1-based.
extern "C" SEXP kelvra_levels(SEXP first, SEXP second, SEXP K) {
  return internal_frame([&] { return r_levels(as_joins(first, second), as_count(K)); });
}

extern "C" SEXP kelvra_cut(SEXP first, SEXP second, SEXP K, SEXP k) {
  return internal_frame(
      [&] { return r_cut(as_joins(first, second), as_count(K), as_count(k)); });
}

extern "C" SEXP kelvra_merged_posterior(SEXP P, SEXP first, SEXP second, SEXP k) {
  return internal_frame([&] {
    return r_merged_posterior(as_matrix(P), as_joins(first, second), as_count(k));
  });
}

extern "C" SEXP kelvra_classify(SEXP M) {
  return internal_frame([&] { return r_classify(as_matrix(M)); });
}

extern "C" SEXP kelvra_joined_counts(SEXP P, SEXP first, SEXP second) {
  return internal_frame(
      [&] { return r_joined_counts(as_matrix(P), as_joins(first, second)); });
}

// Internal: the suggestion rules.
extern "C" SEXP kelvra_suggest_elbow(SEXP criterion, SEXP K, SEXP joined) {
  return internal_frame(
      [&] { return r_suggest_elbow(as_row(criterion), as_count(K), as_row(joined)); });
}

extern "C" SEXP kelvra_suggest_cutoff(SEXP criterion, SEXP K, SEXP cutoff) {
  return internal_frame([&] {
    return r_suggest_cutoff(as_row(criterion), as_count(K), as_number(cutoff));
  });
}

extern "C" SEXP kelvra_elbow_line(SEXP criterion, SEXP k0) {
  return internal_frame(
      [&] { return r_elbow_line(as_row(criterion), as_count(k0), NumericVector(0)); });
}

extern "C" SEXP kelvra_merged_elbow_line(SEXP criterion, SEXP k0, SEXP joined) {
  return internal_frame(
      [&] { return r_elbow_line(as_row(criterion), as_count(k0), as_row(joined)); });
}

// Internal: the bootstrap's tallies.
extern "C" SEXP kelvra_shared_clusters(SEXP first, SEXP second, SEXP rep_first,
                                       SEXP rep_second, SEXP K) {
  return internal_frame([&] {
    return r_shared_clusters(as_joins(first, second), as_joins(rep_first, rep_second),
                             as_count(K));
  });
}

extern "C" SEXP kelvra_copied_clusters(SEXP first, SEXP second, SEXP rep_first,
                                       SEXP rep_second, SEXP K, SEXP origin) {
  return internal_frame([&] {
    return r_copied_clusters(as_joins(first, second), as_joins(rep_first, rep_second),
                             as_count(K), origin);
  });
}

extern "C" SEXP kelvra_flag_shares(SEXP flags, SEXP m, SEXP built) {
  return internal_frame(
      [&] { return r_flag_shares(flags, as_count(m), as_count(built)); });
}

extern "C" SEXP kelvra_k_shares(SEXP k) {
  return internal_frame([&] { return r_k_shares(k); });
}

extern "C" SEXP kelvra_most_frequent_k(SEXP k, SEXP replicates) {
  return internal_frame([&] { return r_most_frequent_k(k, replicates); });
}

// Internal: the prediction strengths of a halving.
extern "C" SEXP kelvra_halving_strengths(SEXP halves, SEXP K) {
  return internal_frame([&] { return r_halving_strengths(halves, as_count(K)); });
}

// Internal: Hartigan's dip, and Tantrum's bootstrap dips (R's generator).
extern "C" SEXP kelvra_dip(SEXP y) {
  return internal_frame([&] { return r_dip(as_row(y)); });
}

extern "C" SEXP kelvra_tantrum_dips(SEXP y, SEXP bw, SEXP M) {
  return call_frame(
      [&] { return r_tantrum_dips(as_row(y), as_number(bw), as_count(M)); });
}

// Internal: the dip rules' p-values, and their walk over the merges.
extern "C" SEXP kelvra_dip_pvalue(SEXP y, SEXP sizes, SEXP probs, SEXP quantiles) {
  return internal_frame([&] {
    return r_dip_pvalue(as_row(y),
                        r_dip_table(as_row(sizes), as_row(probs), as_row(quantiles)));
  });
}

extern "C" SEXP kelvra_tantrum_pvalue(SEXP y, SEXP first, SEXP M, SEXP density) {
  return call_frame([&] {
    return r_tantrum_pvalue(as_row(y), as_number(first), as_count(M),
                            Rcpp::Function(density));
  });
}

extern "C" SEXP kelvra_default_cutoffs(SEXP tested) {
  return internal_frame([&] { return r_default_cutoffs(as_flag(tested)); });
}

extern "C" SEXP kelvra_dip_merges(SEXP classes, SEXP sides, SEXP k, SEXP cutoff,
                                  SEXP test) {
  return internal_frame([&] {
    return r_dip_merges(Rcpp::IntegerVector(classes), Rcpp::IntegerVector(sides),
                        as_count(k), as_number(cutoff), Rcpp::Function(test));
  });
}

// Internal: the checks of a posterior matrix, interruptible throughout.
extern "C" SEXP kelvra_check_posterior(SEXP P, SEXP threads) {
  return internal_frame([&] {
    NumericMatrix m = as_matrix(P);
    const int t = as_index(threads);
    return kelvra::check_posterior(m, t,
                                   [](const core::Progress &) { r_check_interrupt(); });
  });
}

// Internal: replace_zeros(), and the check that a criterion matrix of K
// columns can be made.
extern "C" SEXP kelvra_replace_zeros(SEXP P, SEXP delta) {
  return internal_frame([&] { return kelvra::replace_zeros(as_matrix(P), delta); });
}

// Internal: sparsify().
extern "C" SEXP kelvra_sparsify(SEXP P, SEXP below) {
  return internal_frame([&] { return kelvra::sparsify(as_matrix(P), as_number(below)); });
}

// Internal: a hierarchy's levels and merge table from its merge record.
extern "C" SEXP kelvra_merge_table(SEXP a, SEXP b, SEXP value, SEXP K) {
  return internal_frame([&] { return r_merge_table(r_pairs(a, b, value), as_count(K)); });
}

// Internal: the printed text of hierarchies, their summaries and bootstrap
// results.
extern "C" SEXP kelvra_hierarchy_header(SEXP components, SEXP observations, SEXP methods,
                                        SEXP left_out, SEXP min_mass) {
  return internal_frame([&] {
    return r_hierarchy_header(components, observations, methods, left_out, min_mass);
  });
}

// Internal: the columns of a posterior whose mass is below min_mass.
extern "C" SEXP kelvra_light_columns(SEXP P, SEXP min_mass) {
  return internal_frame(
      [&] { return kelvra::light_columns(as_matrix(P), as_number(min_mass)); });
}

extern "C" SEXP kelvra_hierarchy_text(SEXP header, SEXP merges, SEXP digits,
                                      SEXP summary) {
  return internal_frame(
      [&] { return r_hierarchy_text(header, merges, digits, summary); });
}

extern "C" SEXP kelvra_bootstrap_text(SEXP summary, SEXP digits, SEXP width) {
  return internal_frame([&] { return r_bootstrap_text(summary, digits, width); });
}

extern "C" SEXP kelvra_require_table(SEXP K) {
  return internal_frame([&] {
    core::require_table(core::index_t(Rf_asReal(K)), "x");
    return R_NilValue;
  });
}

// Internal: a thread count given in R checked by the core's rule, `value` a
// double (NA for what is not a number) and `shown` the text of what was given.
extern "C" SEXP kelvra_check_threads(SEXP value, SEXP shown) {
  return internal_frame([&] {
    const double v = as_row(value)[0];
    const int n = int(core::checked_count(v, r_count_rule(), as_name(shown), 1));
    return protected_r([&] { return Rf_ScalarInteger(n); });
  });
}

// Internal: the default thread count, list(n, message). `option` is NULL or
// options(kelvra.threads) as a double, `shown` its text; the R-only limits
// are the counts `cap` and their reasons `why`.
extern "C" SEXP kelvra_default_threads(SEXP option, SEXP shown, SEXP processors, SEXP cap,
                                       SEXP why) {
  return internal_frame([&] {
    const core::ThreadSetting set{Rf_isNull(option) ? 0.0 : as_row(option)[0],
                                  as_name(shown), "set by options(kelvra.threads)"};
    if (TYPEOF(cap) != INTSXP || TYPEOF(why) != STRSXP ||
        Rf_xlength(cap) != Rf_xlength(why))
      throw Rcpp::not_compatible("expecting counts and their reasons");
    std::vector<core::ThreadCap> door;
    for (R_xlen_t j = 0; j < Rf_xlength(cap); ++j)
      door.push_back(core::ThreadCap{INTEGER(cap)[j], CHAR(STRING_ELT(why, j))});
    const core::ThreadCount c =
        core::default_threads(Rf_isNull(option) ? nullptr : &set, r_count_rule(),
                              core::CountRule{"KELVRA_NUM_THREADS", INT_MAX, false},
                              as_index(processors), door);
    return protected_r([&] {
      SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(c.n));
      SET_VECTOR_ELT(out, 1, Rf_mkString(c.message.c_str()));
      UNPROTECT(1);
      return out;
    });
  });
}

extern "C" SEXP kelvra_mergingMatrix(SEXP K, SEXP a, SEXP b) {
  return internal_frame([&] {
    int k = as_index(K), ia = as_index(a), ib = as_index(b);
    return SEXP(kelvra::mergingMatrix(k, ia, ib));
  });
}

extern "C" SEXP kelvra_confusion(SEXP P, SEXP a, SEXP b, SEXP omega, SEXP lambda) {
  return internal_frame([&] {
    NumericMatrix m = as_matrix(P);
    int ia = as_index(a), ib = as_index(b);
    require_in_row("a", ia, m.ncol());
    require_in_row("b", ib, m.ncol());
    const MethodPair fns = methods_named(as_name(omega), as_name(lambda));
    return scalar(core::criterion_plain(fns.weight, fns.score, m.begin(), m.nrow(),
                                        m.ncol(), ia, ib));
  });
}

// Internal: the built-in parts of a criterion whose other part is an R
// function, and the criterion of values computed in R.
extern "C" SEXP kelvra_observation_weights(SEXP P, SEXP omega, SEXP a) {
  return internal_frame([&] {
    NumericMatrix m = as_matrix(P);
    String w = as_name(omega);
    int ia = as_index(a);
    require_in_row("a", ia, m.ncol());
    return SEXP(kelvra::observation_weights(m, w, ia));
  });
}

extern "C" SEXP kelvra_observation_scores(SEXP P, SEXP lambda, SEXP a, SEXP b) {
  return internal_frame([&] {
    NumericMatrix m = as_matrix(P);
    String s = as_name(lambda);
    int ia = as_index(a), ib = as_index(b);
    require_in_row("a", ia, m.ncol());
    require_in_row("b", ib, m.ncol());
    return SEXP(kelvra::observation_scores(m, s, ia, ib));
  });
}

extern "C" SEXP kelvra_weighted_mean(SEXP w, SEXP s) {
  return internal_frame(
      [&] { return scalar(kelvra::weighted_mean(as_row(w), as_row(s))); });
}

// Internal: the operations of the load-time self-check, with this build's flags.
extern "C" SEXP kelvra_arithmetic_probe(SEXP x) {
  return internal_frame([&] {
    NumericVector v = as_row(x);
    if (v.size() != R_xlen_t(core::probe_inputs))
      throw std::invalid_argument("the probe takes " +
                                  std::to_string(core::probe_inputs) + " numbers, not " +
                                  std::to_string(v.size()));
    NumericVector out(
        protected_r([] { return Rf_allocVector(REALSXP, core::probe_outputs); }));
    core::arithmetic_probe(v.begin(), out.begin());
    return SEXP(out);
  });
}

extern "C" SEXP kelvra_live_workspaces() {
  return internal_frame([] {
    const int live = kelvra::live_workspaces();
    return protected_r([&] { return Rf_ScalarInteger(live); });
  });
}

#define ROUTINE(name, n)                                                                 \
  { #name, (DL_FUNC)&name, n }

static const R_CallMethodDef routines[] = {
    // the fourteen entry points of the library's fixed interface, kept as they
    // are whether or not the package calls them
    ROUTINE(kelvra_omega_dich, 3),
    ROUTINE(kelvra_omega_prop, 3),
    ROUTINE(kelvra_omega_const, 3),
    ROUTINE(kelvra_lambda_prop, 3),
    ROUTINE(kelvra_lambda_codaNorm, 3),
    ROUTINE(kelvra_lambda_coda, 3),
    ROUTINE(kelvra_lambda_dempMod, 3),
    ROUTINE(kelvra_lambda_demp, 3),
    ROUTINE(kelvra_lambda_entropy, 3),
    ROUTINE(kelvra_mergeComponents_mult, 3),
    ROUTINE(kelvra_mergeComponents, 3),
    ROUTINE(kelvra_get_hierarchical_partition_mult_fast, 3),
    ROUTINE(kelvra_get_hierarchical_partition_cpp, 3),
    ROUTINE(kelvra_merge_step_cpp, 3),
    // the package's own
    ROUTINE(kelvra_engine, 5),
    ROUTINE(kelvra_run_engine, 8),
    ROUTINE(kelvra_run_weighted, 9),
    ROUTINE(kelvra_sparse_engine, 8),
    ROUTINE(kelvra_gaussian, 6),
    ROUTINE(kelvra_gaussian_posterior, 7),
    ROUTINE(kelvra_gaussian_threads, 9),
    ROUTINE(kelvra_gaussian_moments, 4),
    ROUTINE(kelvra_class_gaussians, 3),
    ROUTINE(kelvra_gaussian_data, 7),
    ROUTINE(kelvra_gaussian_reestimated, 6),
    ROUTINE(kelvra_gaussians_plain, 3),
    ROUTINE(kelvra_first_asymmetric, 1),
    ROUTINE(kelvra_all_finite, 1),
    ROUTINE(kelvra_log_posterior, 5),
    ROUTINE(kelvra_check_log_posterior, 2),
    ROUTINE(kelvra_check_posterior, 2),
    ROUTINE(kelvra_replace_zeros, 2),
    ROUTINE(kelvra_sparsify, 2),
    ROUTINE(kelvra_require_table, 1),
    ROUTINE(kelvra_merge_table, 4),
    ROUTINE(kelvra_hierarchy_header, 5),
    ROUTINE(kelvra_light_columns, 2),
    ROUTINE(kelvra_hierarchy_text, 4),
    ROUTINE(kelvra_bootstrap_text, 3),
    ROUTINE(kelvra_check_threads, 2),
    ROUTINE(kelvra_default_threads, 5),
    ROUTINE(kelvra_mergingMatrix, 3),
    ROUTINE(kelvra_confusion, 5),
    ROUTINE(kelvra_live_workspaces, 0),
    ROUTINE(kelvra_observation_weights, 3),
    ROUTINE(kelvra_observation_scores, 4),
    ROUTINE(kelvra_weighted_mean, 2),
    ROUTINE(kelvra_arithmetic_probe, 1),
    ROUTINE(kelvra_no_pair, 1),
    ROUTINE(kelvra_levels, 3),
    ROUTINE(kelvra_cut, 4),
    ROUTINE(kelvra_merged_posterior, 4),
    ROUTINE(kelvra_classify, 1),
    ROUTINE(kelvra_joined_counts, 3),
    ROUTINE(kelvra_suggest_elbow, 3),
    ROUTINE(kelvra_suggest_cutoff, 3),
    ROUTINE(kelvra_elbow_line, 2),
    ROUTINE(kelvra_merged_elbow_line, 3),
    ROUTINE(kelvra_shared_clusters, 5),
    ROUTINE(kelvra_copied_clusters, 6),
    ROUTINE(kelvra_flag_shares, 3),
    ROUTINE(kelvra_k_shares, 1),
    ROUTINE(kelvra_most_frequent_k, 2),
    ROUTINE(kelvra_halving_strengths, 2),
    ROUTINE(kelvra_dip, 1),
    ROUTINE(kelvra_tantrum_dips, 3),
    ROUTINE(kelvra_dip_pvalue, 4),
    ROUTINE(kelvra_tantrum_pvalue, 4),
    ROUTINE(kelvra_dip_merges, 5),
    ROUTINE(kelvra_default_cutoffs, 1),
    {NULL, NULL, 0}};

// Registered names stay reachable as strings: .Call("kelvra_...", PACKAGE =).
extern "C" void R_init_kelvra(DllInfo *dll) {
  R_registerRoutines(dll, NULL, routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
