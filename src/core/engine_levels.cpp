// A level of an engine call: the workspace made and counted, the pairs due
// at the first level and after a merge, the best pair, and the bookkeeping
// of a merge (the joined column, the table shrunk by one). Uses the
// workspace's other rooms; knows no kernel.
#include "engine_workspace.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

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
  } catch (const std::length_error &) {
    // more cells than a vector can count: no memory could hold them
    throw out_of_memory(out_of_memory::TABLE, k, double(k) * double(k) * sizeof(double));
  }
}

} // namespace

Workspace::Workspace(Weight w, Score s, const double *P, index_t n, index_t k,
                     Runner &run, const double *L, const double *u)
    : n(n), cap(k), weights(u), weight_total(0.0), run(run), cols(k),
      table(square_table(k)),
      slot(k), merged{false, 0, 0, 0, 0, nullptr, nullptr, false} {
  ++workspaces;
  pick_kernel(w, s, L != nullptr, u != nullptr);
  if (u)
    for (index_t i = 0; i < n; ++i)
      weight_total = weight_total + u[i];
  for (index_t c = 0; c < k; ++c) {
    cols[c].values = P + c * n;
    // the given logs are read where they are
    if (policy.given_logs) cols[c].log_values = L + c * n;
    slot[c] = c;
  }
}

Workspace::~Workspace() { --workspaces; }

long Workspace::live() { return workspaces.load(); }

double Workspace::first_work(bool diagonal) const {
  const index_t k = size(), pairs = k * (k - 1) / 2 + (diagonal ? k : 0);
  // describe_all, then evaluate_all
  const double columns = log_pass(k).units() + over_rows(k).units();
  if (!policy.whole_rows) return columns + over_rows(pairs).units();
  return columns + row_pass(k, false).units() + (sums ? over_rows(k).units() : 0.0);
}

double Workspace::merge_work(index_t k) const {
  // the row pass, then the joined column's sums and scan (the sums over
  // the rows that changed owner are not known beforehand); the
  // bookkeeping of the best partners counted as k units
  if (policy.whole_rows)
    return row_pass(k, true).units() + (sums ? over_rows(2).units() : 0.0) + k;
  // the join and its logs, then k - 1 pairs and the joined column's scan
  return join_pass().units() + log_pass(1).units() + over_rows(k).units() + k;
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
  if (policy.whole_rows) prepare_rows();
  std::vector<std::pair<index_t, index_t>> jobs;
  const index_t k = size();
  for (index_t a = 0; a < k; ++a)
    for (index_t b = diagonal ? a : a + 1; b < k; ++b)
      jobs.emplace_back(a, b);
  evaluate(jobs);
}

void Workspace::find_partner(index_t a) {
  const double *row = table.data() + slot[a] * cap;
  const auto best = first_largest(size(), a, [&](index_t b) { return row[slot[b]]; });
  partner[a] = best.first;
  partner_value[a] = best.second;
}

void Workspace::find_partners() {
  partner.assign(size(), no_partner);
  partner_value.assign(size(), std::numeric_limits<double>::lowest());
  for (index_t a = 0; a < size(); ++a)
    find_partner(a);
}

// The first of the largest best criteria is the first largest criterion in
// the order (0,1), (0,2), ..., since each partner is the first of its row.
Pair Workspace::best() const {
  const long a = first_best_row(partner_value);
  return a < 0 ? no_pair() : Pair{a, partner[a], partner_value[a]};
}

// After the merge of positions lo and hi, only the rows whose partner the
// merge took, and the changed clusters' own, are read again.
void Workspace::refresh_partners(index_t lo, index_t hi) {
  detail::refresh_partners(
      partner, partner_value, changed, lo, hi,
      [&](index_t a, index_t x) { return at(a, x); },
      [&](index_t a) { find_partner(a); });
}

// The pairs a merge may have changed: each with a changed cluster, once.
std::vector<std::pair<index_t, index_t>> Workspace::due_pairs() const {
  std::vector<std::pair<index_t, index_t>> jobs;
  const index_t k = size();
  for (index_t x = 0; x < k; ++x)
    if (changed[x])
      for (index_t c = 0; c < k; ++c)
        if (c != x && !(changed[c] && c < x))
          jobs.emplace_back(std::min(c, x), std::max(c, x));
  return jobs;
}

void Workspace::merge(index_t a, index_t b, bool product) {
  const index_t lo = std::min(a, b), hi = std::max(a, b);
  if (policy.given_logs) join_logs(a, b, product);
  Column joined;
  joined.storage = take_storage(a, b);
  // the merged clusters' logs are replaced by the joined column's
  joined.logs = std::move(cols[a].logs);
  joined.log_values = joined.logs.data();
  const double *pa = cols[a].values, *pb = cols[b].values;
  joined.values = joined.storage.data();
  // the row methods join the columns in their pass over the rows (the
  // merged columns' storage stays alive until then, in `spare`)
  if (!policy.whole_rows && policy.reads_values) {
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
  slot.erase(slot.begin() + hi);
  if (policy.whole_rows) {
    if (policy.logs) {
      cols[lo].logs.fit(n);
      cols[lo].log_values = cols[lo].logs.data();
    }
    merged = Merged{true, a, b, lo, hi, pa, pb, product};
    prepare_rows();
    evaluate(due_pairs());
  } else {
    logs_of(std::vector<index_t>{lo});
    // Pairs of two untouched clusters keep their values.
    changed.assign(size(), 0);
    changed[lo] = 1;
    evaluate(due_pairs(), &cols[lo]);
  }
  refresh_partners(lo, hi);
  // the bookkeeping is work too: a level without row work still polls
  run.count(size());
}

index_t Workspace::pair_rows() const {
  const double bytes = 8.0 * (policy.logs ? 2 : 1) * std::max<index_t>(size(), 1);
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
    const bool first = policy.sums_first;
    for (index_t j = 0; j < jobs.size(); ++j) {
      const index_t a = jobs[j].first, b = jobs[j].second;
      acc[j].ab = first ? own_sum(a, b) : own_sum(b, a);
      acc[j].ba = first ? own_sum(b, a) : own_sum(a, b);
    }
  } else if (step) {
    const index_t count = jobs.size() + (joined ? 1 : 0);
    // a pair's row is a logarithm or a division in each order: some ten
    // times an elementwise row, so that a level of few rows and many pairs
    // still wakes the threads
    const long long pair_row_cost = 8;
    run.blocked(
        count, n, pair_rows(),
        [&](index_t j, index_t from, index_t to) {
          if (j == jobs.size())
            scan(*joined, from, to);
          else
            (this->*step)(jobs[j].first, jobs[j].second, from, to, acc[j]);
        },
        pair_row_cost);
  }
  // the pairs with the most rows to re-check first, so that none is left
  // to run alone at the end
  std::vector<index_t> order(jobs.size()), rechecks(jobs.size());
  bool any = false;
  for (index_t j = 0; j < jobs.size(); ++j) {
    order[j] = j;
    rechecks[j] = cols[jobs[j].first].unsafe.size() + cols[jobs[j].second].unsafe.size();
    any = any || rechecks[j] > 0;
  }
  const auto recheck = [&](index_t j) { return rechecks[j]; };
  if (any)
    std::stable_sort(order.begin(), order.end(),
                     [&](index_t x, index_t y) { return recheck(x) > recheck(y); });
  // in runs of `per` pairs, so that pairs with little to re-check are not
  // an item each
  const index_t per = 64, runs = (jobs.size() + per - 1) / per;
  const auto run_of = [&](index_t r) {
    return std::make_pair(r * per, std::min<index_t>(jobs.size(), (r + 1) * per));
  };
  run.items_by(
      runs,
      [&](index_t r) {
        long long work = 0;
        for (index_t j = run_of(r).first; j < run_of(r).second; ++j)
          work += 1 + 4 * recheck(order[j]);
        return work;
      },
      [&](index_t r) {
        for (index_t j = run_of(r).first; j < run_of(r).second; ++j) {
          const index_t at = order[j];
          (this->*finish)(jobs[at].first, jobs[at].second, acc[at]);
        }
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

} // namespace detail
} // namespace core
} // namespace kelvra
