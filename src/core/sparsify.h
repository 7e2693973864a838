// Sparsifying a posterior matrix: values below a threshold dropped and the
// rows that lose one renormalised, with the most any criterion can move.
// Written once here, so that R and Python give the same bits. R-free; the
// doors validate `below` and build their own sparse classes from the
// column-compressed result.
#ifndef KELVRA_SPARSIFY_H
#define KELVRA_SPARSIFY_H

#include "core.h"

#include <vector>

namespace kelvra {
namespace core {

// The weights and scores of the bound table, in its row and column order.
const int bound_weights = 3, bound_scores = 6;
extern const char *const bound_weight_names[bound_weights];
extern const char *const bound_score_names[bound_scores];
// Positions in the table of the methods whose bound has its own formula.
enum BoundPosition {
  bound_prop = 0,
  bound_entr = 1,
  bound_demp = 2,
  bound_weight_prop = 1
};

// A sparsified n x k posterior, column-compressed (the kept values of
// column j are values[column_start[j] .. column_start[j + 1]), at rows in
// increasing order), with what it removed.
struct Sparsified {
  std::vector<index_t> column_start; // k + 1
  std::vector<index_t> rows;         // 0-based
  std::vector<double> values;
  double removed = 0.0;               // the largest share of a row's sum removed
  std::vector<double> column_removed; // the share of each column's sum removed
  // bound[w][s]: the most |C(a, b)| can change, for weight
  // bound_weight_names[w] and score bound_score_names[s]; infinite where
  // there is no bound.
  double bound[bound_weights][bound_scores];
};

// Keeps, in each row of the column-major n x k P, the positive values not
// below `below` and the row's largest values (so that only a row of zeros
// comes out empty). A row that loses a positive value is divided by the sum
// of the values it keeps, formed in column order; the other rows are kept
// as they are, to the bit. O(n k) time, O(n + kept) memory.
Sparsified sparsify(const double *P, index_t n, index_t k, double below);

// The most |C(a, b)| can change, for every pair (a = b included), when
// every row loses at most the share `removed` of its sum and column a at
// most the share `column_removed` of its sum; rows taken to sum to 1, the
// change in exact arithmetic (rounding comes on top).
double criterion_bound(int weight, int score, double removed, double column_removed);

} // namespace core
} // namespace kelvra

#endif
