// A level of an engine call: the workspace made and counted, the pairs due
// at the first level and after a merge, the best pair, and the bookkeeping
// of a merge (the joined column, the table shrunk by one). Uses the
// workspace's other rooms; knows no kernel.
#include "engine_workspace.h"

#include <algorithm>
#include <atomic>

namespace kelvra {
namespace core {
namespace detail {

namespace {

std::atomic<long> workspaces(0);

std::vector<double> square_table(index_t k) {
  try {
    return std::vector<double>(k * k, 0.0);
  } catch (const std::bad_alloc &) {
    throw out_of_memory(out_of_memory::TABLE, k, double(k) * double(k) * sizeof(double));
  }
}

} // namespace

Workspace::Workspace(Weight w, Score s, const double *P, index_t n, index_t k,
                     Runner &run, const double *L)
    : weight(w), score(s), log_input(L && (s == S_CODA || s == S_CODA_NORM)), n(n),
      cap(k), run(run), cols(k),
      table(square_table(k)), merged{false, 0, 0, 0, 0, nullptr, nullptr, false} {
  ++workspaces;
  for (index_t c = 0; c < k; ++c) {
    cols[c].values = P + c * n;
    // the given logs are read where they are
    if (log_input) cols[c].log_values = L + c * n;
  }
  pick_kernel();
}

Workspace::~Workspace() { --workspaces; }

long Workspace::live() { return workspaces.load(); }

double Workspace::first_work(bool diagonal) const {
  const index_t k = size(), pairs = k * (k - 1) / 2 + (diagonal ? k : 0);
  // describe_all, then evaluate_all
  const double columns = log_pass(k).units() + over_rows(k).units();
  if (!row_methods()) return columns + over_rows(pairs).units();
  return columns + row_pass(k, false).units() + (sums ? over_rows(k).units() : 0.0);
}

double Workspace::merge_work(index_t k) const {
  // the row pass, then the sums of k columns and the joined column's scan
  if (row_methods())
    return row_pass(k, true).units() + (sums ? over_rows(k + 1).units() : 0.0);
  // the join and its logs, then k - 1 pairs and the joined column's scan
  return join_pass().units() + log_pass(1).units() + over_rows(k).units();
}

Workspace::Pass Workspace::join_pass() const {
  return Pass{blocks_of(elementwise_rows), elementwise_rows};
}

void Workspace::describe_all() {
  std::vector<index_t> all(size());
  for (index_t c = 0; c < size(); ++c)
    all[c] = c;
  describe(all);
}

void Workspace::evaluate_all(bool diagonal) {
  if (row_methods()) prepare_rows();
  if (weight == W_DICH && score == S_DEMP) count_both();
  std::vector<std::pair<index_t, index_t>> jobs;
  const index_t k = size();
  for (index_t a = 0; a < k; ++a)
    for (index_t b = diagonal ? a : a + 1; b < k; ++b)
      jobs.emplace_back(a, b);
  evaluate(jobs);
}

Pair Workspace::best() const {
  Pair p = no_pair();
  const index_t k = size();
  for (index_t a = 0; a < k; ++a)
    for (index_t b = 0; b < k; ++b)
      if (a != b && at(a, b) > p.value) p = Pair{long(a), long(b), at(a, b)};
  return p;
}

void Workspace::merge(index_t a, index_t b, bool product) {
  const index_t lo = std::min(a, b), hi = std::max(a, b);
  if (log_input) join_logs(a, b, product);
  Column joined;
  joined.storage = take_storage(a, b);
  // the merged clusters' logs are replaced by the joined column's
  joined.logs = std::move(cols[a].logs);
  joined.log_values = joined.logs.data();
  const double *pa = cols[a].values, *pb = cols[b].values;
  joined.values = joined.storage.data();
  // the row methods join the columns in their pass over the rows (the
  // merged columns' storage stays alive until then, in `spare`)
  if (!row_methods() && reads_values()) {
    double *out = joined.storage.data();
    const Pass join = join_pass();
    run.items(join.items, join.each, [&](index_t j) {
      const index_t from = j * elementwise_rows,
                    to = std::min(n, from + elementwise_rows);
      join_column(pa + from, pb + from, to - from, product, out + from);
    });
  }
  for (index_t c : {lo, hi})
    if (cols[c].storage.data()) spare.push_back(std::move(cols[c].storage));
  cols[lo] = std::move(joined);
  cols.erase(cols.begin() + hi);
  drop_from_table(hi);
  if (row_methods()) {
    if (with_logs()) {
      cols[lo].logs.fit(n);
      cols[lo].log_values = cols[lo].logs.data();
    }
    merged = Merged{true, a, b, lo, hi, pa, pb, product};
    evaluate_all(false);
    return;
  }
  logs_of(std::vector<index_t>{lo});
  // Pairs of two untouched clusters keep their values.
  std::vector<std::pair<index_t, index_t>> jobs;
  for (index_t c = 0; c < size(); ++c)
    if (c != lo) jobs.emplace_back(std::min(c, lo), std::max(c, lo));
  evaluate(jobs, &cols[lo]);
}

index_t Workspace::pair_rows() const {
  const double bytes = 8.0 * (with_logs() ? 2 : 1) * std::max<index_t>(size(), 1);
  const index_t rows = static_cast<index_t>(shared_cache_bytes / bytes);
  return std::max<index_t>(512, std::min<index_t>(rows, 1 << 16));
}

// The pairs' criteria; a merge's joined column, where given, is scanned
// as one more job beside the pairs (every pair has a "cnst" or "prop"
// weight there).
void Workspace::evaluate(const std::vector<std::pair<index_t, index_t>> &jobs,
                         Column *joined) {
  if (jobs.empty() && !joined) return;
  std::vector<Acc> acc(jobs.size());
  if (sums) {
    // "dich" sums over the first cluster's rows, "demp" over the second's
    const bool first = weight == W_DICH;
    const index_t k = size();
    for (index_t j = 0; j < jobs.size(); ++j) {
      const index_t a = jobs[j].first, b = jobs[j].second;
      acc[j].ab = first ? own_sums[a * k + b] : own_sums[b * k + a];
      acc[j].ba = first ? own_sums[b * k + a] : own_sums[a * k + b];
    }
  } else if (step) {
    const index_t count = jobs.size() + (joined ? 1 : 0);
    run.blocked(count, n, pair_rows(), [&](index_t j, index_t from, index_t to) {
      if (j == jobs.size())
        scan(*joined, from, to);
      else
        (this->*step)(jobs[j].first, jobs[j].second, from, to, acc[j]);
    });
  }
  // the pairs with the most rows to re-check first, so that none is left
  // to run alone at the end
  std::vector<index_t> order(jobs.size());
  for (index_t j = 0; j < jobs.size(); ++j)
    order[j] = j;
  const auto recheck = [&](index_t j) {
    return cols[jobs[j].first].unsafe.size() + cols[jobs[j].second].unsafe.size();
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](index_t x, index_t y) { return recheck(x) > recheck(y); });
  run.items_by(
      jobs.size(), [&](index_t j) { return 1 + 4 * recheck(order[j]); },
      [&](index_t j) {
        const index_t at = order[j];
        (this->*finish)(jobs[at].first, jobs[at].second, acc[at]);
      });
}

// A joined column's storage: a merged cluster's own, else one left by an
// earlier merge, else new (its pages first touched by the parallel join).
Doubles Workspace::take_storage(index_t a, index_t b) {
  if (cols[a].storage.data()) return std::move(cols[a].storage);
  if (cols[b].storage.data()) return std::move(cols[b].storage);
  Doubles d;
  if (spare.empty()) {
    d.resize(n);
  } else {
    d = std::move(spare.back());
    spare.pop_back();
  }
  return d;
}

void Workspace::drop_from_table(index_t hi) {
  const index_t k = size() + 1;
  for (index_t r = 0, to = 0; r < k; ++r) {
    if (r == hi) continue;
    for (index_t c = 0, tc = 0; c < k; ++c) {
      if (c == hi) continue;
      table[to * cap + tc++] = table[r * cap + c];
    }
    ++to;
  }
}

} // namespace detail
} // namespace core
} // namespace kelvra
