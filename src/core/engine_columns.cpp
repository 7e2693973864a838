// The per-column terms the pair formulas reuse unchanged: logarithms
// elementwise, the row-order sum of a "prop" weight, the rows that must be
// re-checked for a non-finite term. Uses the thread team; knows no pair.
#include "engine_workspace.h"

#include <algorithm>
#include <cmath>

namespace kelvra {
namespace core {
namespace detail {

namespace {

// Values in [2^-500, 2^500] give a finite score with any other such value
// under every score but "demp"; only rows outside it can hide a NaN product.
// "entr" and "prop" are finite down to zero (xlog(0) = 0), which spares the
// re-check of every zero.
bool safe(bool finite_at_zero, double x) {
  if (finite_at_zero) return x >= 0.0 && x <= 0x1p500;
  return x >= 0x1p-500 && x <= 0x1p500;
}

// The same for a given log: its difference and products with any other such
// log are finite.
bool safe_log(double l) { return l >= -0x1p500 && l <= 0x1p500; }

} // namespace

// The logarithms elementwise in blocks of rows, then one pass per column
// for the sum (in row order) and the lists of rows.
void Workspace::describe(const std::vector<index_t> &which) {
  logs_of(which);
  const Pass scans = over_rows(which.size());
  run.items(scans.items, scans.each, [&](index_t j) { scan(cols[which[j]]); });
}

// Column after column, in blocks of rows; none where the score reuses no
// logs.
Workspace::Pass Workspace::log_pass(index_t columns) const {
  const bool made = policy.logs && !policy.given_logs;
  return Pass{made ? columns * blocks_of(elementwise_rows) : 0, elementwise_rows};
}

// Given logs are read where they are, and joined ones joined by merge().
void Workspace::logs_of(const std::vector<index_t> &which) {
  if (!policy.logs || policy.given_logs) return;
  for (index_t c : which) {
    cols[c].logs.fit(n);
    cols[c].log_values = cols[c].logs.data();
  }
  const index_t nb = blocks_of(elementwise_rows);
  const Pass logs = log_pass(which.size());
  run.items(logs.items, logs.each, [&](index_t j) {
    const index_t from = (j % nb) * elementwise_rows,
                  to = std::min(n, from + elementwise_rows);
    column_logs(cols[which[j / nb]], from, to);
  });
}

void Workspace::column_logs(Column &col, index_t from, index_t to) const {
  if (policy.given_logs) return;
  const double *v = col.values;
  double *l = col.logs.data();
  if (policy.xlogs)
    for (index_t i = from; i < to; ++i)
      l[i] = xlog(v[i]);
  else
    for (index_t i = from; i < to; ++i)
      l[i] = std::log(v[i]);
}

// The logs of the join of a and b, as a's own logs before the merge moves
// them: from the parts' logs, never the logs of joined values, which may
// have underflowed. Into a joined part's storage (elementwise, so in place
// is safe), else new storage: a given column is only read.
void Workspace::join_logs(index_t a, index_t b, bool product) {
  const double *la = cols[a].log_values, *lb = cols[b].log_values;
  Doubles out;
  if (cols[a].logs.data())
    out = std::move(cols[a].logs);
  else if (cols[b].logs.data())
    out = std::move(cols[b].logs);
  else
    out.resize(n);
  double *o = out.data();
  const Pass join = join_pass();
  run.items(join.items, join.each, [&](index_t j) {
    const index_t from = j * elementwise_rows, to = std::min(n, from + elementwise_rows);
    join_log_column(la + from, lb + from, to - from, product, o + from);
  });
  cols[a].logs = std::move(out);
  cols[a].log_values = cols[a].logs.data();
}

// Rows [from, to) of that pass, carried on from the rows before; from 0
// starts it anew.
void Workspace::scan(Column &col, index_t from, index_t to) const {
  const double *v = col.values;
  if (from == 0) {
    col.sum = 0.0;
    col.unsafe.clear();
    col.nonfinite.clear();
  }
  if (policy.column_sum) {
    double s = col.sum;
    if (weights)
      for (index_t i = from; i < to; ++i) {
        const double wu = v[i] * weights[i];
        s = s + wu;
      }
    else
      for (index_t i = from; i < to; ++i)
        s = s + v[i];
    col.sum = s;
  }
  if (policy.unsafe_rows) {
    const double *l = col.log_values;
    for (index_t i = from; i < to; ++i)
      if (policy.given_logs ? !safe_log(l[i]) : !safe(policy.finite_at_zero, v[i]))
        col.unsafe.push_back(i);
  }
  if (policy.nonfinite_rows)
    for (index_t i = from; i < to; ++i)
      if (!std::isfinite(v[i])) col.nonfinite.push_back(i);
}

} // namespace detail
} // namespace core
} // namespace kelvra
