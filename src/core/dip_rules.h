// The dip rules of suggest_k(), on the dip of dip.h: Hartigan's p-value
// from diptest's table of the dip's quantiles, Tantrum, Murua and
// Stuetzle's smoothed-bootstrap p-value, and the walk over a hierarchy's
// merges that tests each. What draws random numbers or estimates a density
// stays with each door (its own generator, its own estimate) and is handed
// in as a callback.
#ifndef KELVRA_DIP_RULES_H
#define KELVRA_DIP_RULES_H

#include "core.h"

#include <functional>
#include <vector>

namespace kelvra {
namespace core {

// diptest's table: the quantiles of the dip of n uniform observations, one
// row per n in `sizes` (increasing), one column per probability in `probs`;
// `quantiles` is sizes.size() x probs.size(), column-major.
struct DipTable {
  std::vector<index_t> sizes;
  std::vector<double> probs;
  std::vector<double> quantiles;
};

// The table of `rows` sizes (whole numbers, increasing), `cols`
// probabilities and the quantiles, rows x cols, column-major, as a door
// keeps it; throws unless it is one.
DipTable dip_table(const double *sizes, index_t rows, const double *probs, index_t cols,
                   const double *quantiles, index_t cells);

// The p-value of the dip `dip` of n observations against the uniform, as
// diptest's dip.test() takes it from the table: sqrt(n) * dip within the
// rows about n linearly interpolated (the last row beyond the table, where
// dip.test() says it takes it as the asymptote), by R's
// approx(rule = 2) with equal quantiles collapsed to their probabilities'
// mean; 1 for n of 3 or less. O(columns log columns).
double dip_test_pvalue(double dip, index_t n, const DipTable &table);

// The same of the n finite values x, which it sorts in place. O(n).
double dip_test_pvalue_of(double *x, index_t n, const DipTable &table);

// Whether the n values v rise (or not) to one peak and never rise again:
// after the first fall no step is above 0 (nor NaN). O(n).
bool single_mode(const double *v, index_t n);

// A density estimate of the sample at a bandwidth: fills `values` with the
// estimate on the door's grid.
typedef std::function<void(double bw, std::vector<double> &values)> Density;

// `samples` samples of n values from the sample's estimate at bandwidth
// `bw`, one after another into `out` (samples x n values), in the order
// the door's generator draws them.
typedef std::function<void(double bw, double *out, index_t samples)> Draws;

// Tantrum, Murua and Stuetzle's p-value of the n finite values y (at least
// two), as fpc's dipp.tantrum() takes it: the bandwidth raised from
// `first` in steps of first / 10 until the estimate has a single mode,
// then (1 + the dips at least y's) / (1 + M) over M samples drawn at that
// bandwidth. The samples are drawn in batches of about 2^16 values, so that
// memory does not grow with M; O(M n) in all.
double tantrum_pvalue(const double *y, index_t n, double first, index_t M,
                      const Density &density, const Draws &draw);

// The p-value of one merge's observations `rows` (increasing), `first[j]`
// true where rows[j] is in the merge's first cluster.
typedef std::function<double(const std::vector<index_t> &rows,
                             const std::vector<char> &first)>
    MergeTest;

// The p-values of a hierarchy's merges in their order, up to the first below
// `cutoff`. Observation i is classified to component classes[i] (0-based;
// below 0 or k and above for none, as the noise's); merge s joins the
// clusters of the components c with sides[c + s * k] 1 (the first) and 2 (the
// second), 0 for the others. A cluster that claims fewer than two
// observations is joined untested, with p-value 1: there is nothing to tell
// apart. O(n) per merge besides its test.
std::vector<double> merge_pvalues(const int *classes, index_t n, const int *sides,
                                  index_t k, index_t merges, double cutoff,
                                  const MergeTest &test);

// The clusters before the first merge whose p-value (the last of `p`, from
// merge_pvalues()) is below `cutoff`, of k components; 1 when none is.
index_t dip_rule_k(const std::vector<double> &p, index_t k, double cutoff);

} // namespace core
} // namespace kelvra

#endif
