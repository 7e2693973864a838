#include "sparsify.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra {
namespace core {

const char *const bound_weight_names[bound_weights] = {"cnst", "prop", "dich"};
const char *const bound_score_names[bound_scores] = {"prop",     "entr", "demp",
                                                     "demp.mod", "coda", "coda.norm"};

namespace {

const double infinity = std::numeric_limits<double>::infinity();

// The most one row's score can move when the row loses the share m of its
// sum: its kept values grow by the factor 1 / (1 - m), a lost value falls to
// zero. "prop": by m either way. "entr" is homogeneous of degree 1 and at
// most (v[a] + v[b]) log 2, or v(1 - log v) for a lost v: m max(1 - log m,
// 2 log 2), the second for a = b. Dominance is kept, as the largest values
// of a row are. The others divide by or take logs of the zeros made.
double score_change(int score, double m) {
  if (m == 0.0) return 0.0;
  switch (score) {
  case bound_prop: return m;
  case bound_entr: return m * std::max(1.0 - std::log(m), 2.0 * std::log(2.0));
  case bound_demp: return 0.0;
  default: return infinity;
  }
}

// The largest minus the smallest score of a row summing to 1.
double score_range(int score) { return score == bound_entr ? 2.0 * std::log(2.0) : 1.0; }

} // namespace

double criterion_bound(int weight, int score, double removed, double column_removed) {
  const double change = score_change(score, removed);
  // "cnst" and "dich" give every row the weight it had: the mean moves by
  // no more than a row's score
  if (weight != bound_weight_prop || removed == 0.0) return change;
  if (!(change < infinity) || !(column_removed < 1.0) || !(removed < 1.0))
    return infinity;
  // "prop": the weights v[a] move too, each row's share of the weight sum
  // by a total variation of at most column_removed + removed / (2 (1 -
  // removed)), which moves the mean by that times the range of the scores
  const double shift = column_removed + removed / (2.0 * (1.0 - removed));
  return std::min(change + score_range(score) * shift, score_range(score));
}

Sparsified sparsify(const double *P, index_t n, index_t k, double below) {
  std::vector<double> largest(n, 0.0);
  for (index_t j = 0; j < k; ++j)
    for (index_t i = 0; i < n; ++i)
      largest[i] = std::max(largest[i], P[j * n + i]);
  const auto kept = [&](double x, index_t i) {
    return x > 0.0 && (x >= below || x == largest[i]);
  };

  Sparsified s;
  s.column_start.assign(k + 1, 0);
  s.column_removed.assign(k, 0.0);
  // row order is part of the result: each row's sums carried column by column
  std::vector<double> total(n, 0.0), kept_sum(n, 0.0), lost(n, 0.0);
  for (index_t j = 0; j < k; ++j) {
    const double *col = P + j * n;
    double column_total = 0.0, column_lost = 0.0;
    for (index_t i = 0; i < n; ++i) {
      const double x = col[i];
      total[i] = total[i] + x;
      column_total = column_total + x;
      if (kept(x, i)) {
        kept_sum[i] = kept_sum[i] + x;
        ++s.column_start[j + 1];
      } else {
        lost[i] = lost[i] + x;
        column_lost = column_lost + x;
      }
    }
    s.column_removed[j] = column_lost > 0.0 ? column_lost / column_total : 0.0;
  }
  for (index_t j = 0; j < k; ++j)
    s.column_start[j + 1] += s.column_start[j];
  for (index_t i = 0; i < n; ++i)
    if (lost[i] > 0.0) s.removed = std::max(s.removed, lost[i] / total[i]);

  s.rows.resize(s.column_start[k]);
  s.values.resize(s.column_start[k]);
  index_t at = 0;
  for (index_t j = 0; j < k; ++j) {
    const double *col = P + j * n;
    for (index_t i = 0; i < n; ++i) {
      const double x = col[i];
      if (!kept(x, i)) continue;
      s.rows[at] = i;
      // a row that lost nothing but zeros keeps its bits
      s.values[at] = lost[i] > 0.0 ? x / kept_sum[i] : x;
      ++at;
    }
  }

  const double widest =
      k ? *std::max_element(s.column_removed.begin(), s.column_removed.end()) : 0.0;
  for (int w = 0; w < bound_weights; ++w)
    for (int c = 0; c < bound_scores; ++c)
      s.bound[w][c] = criterion_bound(w, c, s.removed, widest);
  return s;
}

} // namespace core
} // namespace kelvra
