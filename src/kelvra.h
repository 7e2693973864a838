// What the library offers to its entry points: the method-name lookup, the
// criterion matrix, component merging and the hierarchy builders, all on
// the core. Component indices are 0-based throughout.
#ifndef KELVRA_H
#define KELVRA_H

#include "core/fp_contract.h"

#include <Rcpp.h>

#include <climits>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/dip_rules.h"
#include "core/engine.h"
#include "core/levels.h"
#include "core/naming.h"
#include "core/sparse_engine.h"
#include "core/threads.h"

namespace kelvra {

using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using Rcpp::String;

// Method-name lookup: the method a name designates (NA is no name), or an
// error listing the valid names.
core::Weight weight_named(const String &name);
core::Score score_named(const String &name);

// The weighting and the score of a pair criterion, both resolved (the score
// first) before anything is evaluated.
struct MethodPair {
  core::Weight weight;
  core::Score score;
};
MethodPair methods_named(const String &omega, const String &lambda);

// The k x k criterion matrix of P (column-major) on `threads` threads, the
// same values for every count; throws core::out_of_memory when it cannot be
// held.
std::vector<double> criteria(NumericMatrix P, const MethodPair &m, int threads,
                             const core::Poll &poll = core::Poll(),
                             const double *logs = nullptr,
                             const double *weights = nullptr);

// The fixed interface: the criterion matrix on one thread, as an R matrix;
// columns a and b of P joined by sum or by product; the hierarchy of the
// sum merges, list(levels, values), levels[[k]] holding k clusters of
// 1-based numeric vectors; the partitions of the product merges from K
// clusters down to 2, integer vectors, the last slot NULL.
SEXP merge_step(NumericMatrix P, const MethodPair &m);
NumericMatrix joined_columns(NumericMatrix P, int a, int b, bool product);
SEXP sum_hierarchy(NumericMatrix P, const MethodPair &m);
SEXP product_levels(NumericMatrix P, const MethodPair &m);

// The K x (K-1) 0/1 matrix of the merge of a and b (internal).
NumericMatrix mergingMatrix(int K, int a, int b);

// The R interface's path, with a thread count: mode "matrix" gives the
// criterion matrix, "sum" and "product" the merges of a hierarchy as
// list(a, b, value) (0-based positions per level). poll is called on this
// thread every few milliseconds of work and may throw to end the call; a
// watcher of the merges' first pass as merge_sequence() takes it; `logs`, the
// log posterior beside P (its shape checked) or null; `weights`, P's n
// observation weights (checked by the R code) or null.
SEXP engine(NumericMatrix P, String omega, String lambda, String mode, int threads,
            const core::Poll &poll, core::RowWatcher *watcher = nullptr,
            const double *logs = nullptr, const double *weights = nullptr);

// The same after the input checks: list(result, check), the check as
// check_posterior() gives it and the result NULL when the check refuses the
// input. Where the first pass of the merges reads every value anyway, the
// checks are made inside it; else in their own pass, before the engine.
SEXP engine_checked(NumericMatrix P, String omega, String lambda, String mode,
                    int threads, const core::Poll &poll, const double *logs = nullptr,
                    const double *weights = nullptr);

// The checks of a posterior matrix (n, k >= 1) before any other work, on
// `threads` threads, polled as the engine is: a named double vector of 1-based
// positions (0 for none), counts and the first off row's sum.
SEXP check_posterior(NumericMatrix P, int threads, const core::Poll &poll);
SEXP light_columns(NumericMatrix P, double min_mass);

// P with its zeros and subnormal values replaced (core/zeros.h), as a new
// matrix with P's attributes; `delta` NULL for the default.
SEXP replace_zeros(NumericMatrix P, SEXP delta);

// P sparsified (core/sparsify.h) as list(p, i, x, removed, column_removed,
// bound): the slots of a dgCMatrix, 0-based, and what was removed.
SEXP sparsify(NumericMatrix P, double below);

// The printed lines of a hierarchy's header, of its merges (with `summary`
// NULL) or its summary, and of a bootstrap's summary (r_text.cpp).
SEXP r_hierarchy_header(SEXP components, SEXP observations, SEXP methods, SEXP left_out,
                        SEXP min_mass);
SEXP r_hierarchy_text(SEXP header, SEXP merges, SEXP digits, SEXP summary);
SEXP r_bootstrap_text(SEXP summary, SEXP digits, SEXP width);

// How R numbers rows, components, clusters and merges in the core's
// messages: from 1.
inline core::Naming r_naming() { return core::Naming{"x", 1}; }

// What a thread count given in R must be: R's integers bound it.
inline core::CountRule r_count_rule() {
  return core::CountRule{"threads", INT_MAX, false};
}

// A count given in R as the engine runs it: checked by the core's rule, then
// capped (one thread in a forked child).
int threads_to_run(int threads);

// Criteria from R functions: a built-in method's value for every observation
// of the pair (a, b) of P (0-based, in range), and the pair criterion of
// per-observation weights and scores of equal length.
NumericVector observation_weights(NumericMatrix P, String omega, int a);
NumericVector observation_scores(NumericMatrix P, String lambda, int a, int b);
double weighted_mean(NumericVector w, NumericVector s);

// The levels of a hierarchy from its merge record (R objects, 1-based):
// levels[[k]] for every k, the cluster of every component at k, the merged
// posterior at k and the class of every row of a merged posterior.
SEXP r_levels(const std::vector<core::Join> &merges, core::index_t K);
// The partitions of `levels` as lists of 1-based vectors of `type` (INTSXP
// or REALSXP) in a list of `size` slots, level j at slot j (`from_top`) or
// at slot size - 1 - j, NULL in the others. Allocates in R: call it under
// protected_r().
SEXP r_partitions(const core::Levels &levels, SEXPTYPE type, R_xlen_t size,
                  bool from_top);
SEXP r_cut(const std::vector<core::Join> &merges, core::index_t K, core::index_t k);
SEXP r_merged_posterior(NumericMatrix P, const std::vector<core::Join> &merges,
                        core::index_t k);
SEXP r_classify(NumericMatrix M);
// The observations each merge joins (doubles, an axis for the elbow rule).
SEXP r_joined_counts(NumericMatrix P, const std::vector<core::Join> &merges);

// The suggestion rules on the K - 1 merge criteria of K components: the
// elbow rule as c(k, first_bad) (k NA for none, first_bad the step of the
// first criterion not finite, 0 for none), Hennig's cutoff rule, and the
// elbow's fitted line at the break k0, at k = 1..K. The elbow is fitted
// against k when `joined` is empty, else against the cumulative count of
// the observations the merges join, joined[s] those of merge s.
SEXP r_suggest_elbow(NumericVector criterion, core::index_t K, NumericVector joined);
SEXP r_suggest_cutoff(NumericVector criterion, core::index_t K, double cutoff);
SEXP r_elbow_line(NumericVector criterion, core::index_t k0, NumericVector joined);

// The bootstrap's tallies (core/bootstrap.h): what a replicate's merges
// share with the reference's, list(formed, agree) as logicals; the share
// of the `built` replicates of each of `m` flags (a logical vector, one
// replicate after another); the replicates' k (NA for none) as list(k, replicates,
// share); and the 1-based rows of the most frequent known k of such a table.
SEXP r_shared_clusters(const std::vector<core::Join> &reference,
                       const std::vector<core::Join> &replicate, core::index_t K);
SEXP r_copied_clusters(const std::vector<core::Join> &reference,
                       const std::vector<core::Join> &replicate, core::index_t K,
                       SEXP origin);
SEXP r_flag_shares(SEXP flags, core::index_t m, core::index_t built);
SEXP r_k_shares(SEXP k);
SEXP r_most_frequent_k(SEXP k, SEXP replicates);

// The prediction strengths at k = 2..K of a halving (core/prediction.h):
// `halves` holds two list(component, first, second, theirs), the half's
// components, its merge record and the other half's predicted clusters
// (an n x (K - 1) integer matrix), classes 1-based.
SEXP r_halving_strengths(SEXP halves, core::index_t K);

// Hartigan's dip of `y` (any order, finite), and the dips of M samples of
// Tantrum's smoothed bootstrap of `y` (at least two values) with bandwidth
// `bw`, each drawn from R's generator as
// rnorm(n, sample(y, n, replace = TRUE), bw) draws it.
SEXP r_dip(NumericVector y);
SEXP r_tantrum_dips(NumericVector y, double bw, core::index_t M);

// The dip rules on the core (core/dip_rules.h): diptest's table as R keeps
// it (its sizes, probabilities and quantiles, column-major), the dip test's
// p-value of `y`, Tantrum's of `y` (density(bw) R's estimate's values), and
// the p-values of a hierarchy's merges up to the first below `cutoff`,
// each by test(rows, side), with the k they suggest: list(pvalues, k).
core::DipTable r_dip_table(NumericVector sizes, NumericVector probs,
                           NumericVector quantiles);
SEXP r_dip_pvalue(NumericVector y, const core::DipTable &table);
SEXP r_tantrum_pvalue(NumericVector y, double first, core::index_t M,
                      Rcpp::Function density);
// fpc's default cutoffs (core/rule_cutoffs.h), a named vector: the Gaussian
// criteria's, or with `tested` those of the rules that test the data.
SEXP r_default_cutoffs(bool tested);
SEXP r_dip_merges(Rcpp::IntegerVector classes, Rcpp::IntegerVector sides, core::index_t k,
                  double cutoff, Rcpp::Function test);

// Engine workspaces alive now (tests check that every path frees them).
int live_workspaces();

// R objects made from the library's own memory. The allocation runs under
// unwind protection, so that an R error there still unwinds the C++ state.
template <class Make> SEXP protected_r(Make make) {
  return Rcpp::unwindProtect([&]() -> SEXP { return make(); });
}

// R's own check for an interrupt and for the limits of setTimeLimit(), under
// unwind protection: what R raises there leaves as a C++ exception, and the
// call ends as R raised it, a time limit as its error. (Rcpp's check makes
// an interrupt of every such jump, which tryCatch(error = ) does not catch.)
inline void r_check_interrupt() {
  protected_r([] {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
}
SEXP r_matrix(const double *cells, core::index_t nrow, core::index_t ncol);
// A merge record as R's list(a, b, value), 0-based positions per level.
SEXP r_merges(const std::vector<core::Pair> &steps);
// The input checks' findings as one named double vector of 1-based
// positions (0 for none), counts and the first off row's sum.
SEXP r_check(const core::InputCheck &c);

// The engine on a sparse posterior (32-bit indices), checked first, as
// list(result or NULL when refused, list(checks, first negative position)).
SEXP sparse_engine(const core::SparseColumns<int> &P, String omega, String lambda,
                   String mode, const core::Poll &poll);

// A core lookup by name of an R string, NA as no name.
template <class Lookup> auto by_name(const String &name, Lookup lookup) {
  const std::string text = name == NA_STRING ? "" : name.get_cstring();
  return lookup(name == NA_STRING ? nullptr : &text);
}

// An R integer as a message shows it: "NA" for NA.
inline std::string int_text(int i) { return i == NA_INTEGER ? "NA" : std::to_string(i); }

} // namespace kelvra

#endif
