// The public functions of engine.h: the table of criteria, the merge
// sequence of a hierarchy, the best pair of one level, and their small
// helpers. Each makes one thread team and one workspace; the work itself
// is the workspace's (engine_workspace.h).
#include "engine_workspace.h"

#include "engine_weighted.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kelvra {
namespace core {

using detail::Runner;
using detail::Workspace;

no_comparable_pair::no_comparable_pair(index_t level)
    : message("no pair of clusters has a comparable criterion at the level of " +
              std::to_string(level) +
              " clusters (every criterion is NaN or -Inf), so no merge can "
              "follow") {}

namespace {

std::string gib_text(double bytes) {
  char gib[32];
  std::snprintf(gib, sizeof gib, "%.1f", bytes / 1073741824.0);
  return gib;
}

} // namespace

out_of_memory::out_of_memory(Item item, index_t count, double bytes)
    : item(item), count(count), bytes(bytes) {
  const std::string c = std::to_string(count);
  message = item == TABLE ? table_size_text(count)
                          : "a column of " + c + " rows (" + gib_text(bytes) +
                                " GiB) could not be allocated";
}

std::string memory_message(index_t k, const std::bad_alloc &e) {
  const out_of_memory *known = dynamic_cast<const out_of_memory *>(&e);
  return "not enough memory to compare " + std::to_string(k) + " components: " +
         (known ? known->message : "their working memory could not be allocated");
}

namespace {

double table_bytes(index_t k) { return double(k) * double(k) * sizeof(double); }

} // namespace

std::string table_size_text(index_t k) {
  const std::string c = std::to_string(k);
  return "their " + c + " x " + c + " table of criteria alone takes " +
         gib_text(table_bytes(k)) + " GiB";
}

void require_table(index_t k, const std::string &arg) {
  if (k <= largest_table) return;
  const std::string c = std::to_string(k), most = std::to_string(largest_table);
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", table_bytes(k));
  throw std::invalid_argument(
      "`" + arg + "` has " + c + " components; a criterion matrix of " + c + " x " + c +
      " would take " + bytes + " bytes (" + gib_text(table_bytes(k)) + " GiB): `" + arg +
      "` must have at most " + most + " components for a criterion matrix.");
}

long live_workspaces() { return Workspace::live(); }

std::vector<index_t> merge_targets(index_t k, index_t a, index_t b) {
  const index_t lo = std::min(a, b), hi = std::max(a, b);
  std::vector<index_t> to(k);
  for (index_t r = 0; r < k; ++r)
    to[r] = r < hi ? r : r == hi ? lo : r - 1;
  return to;
}

void criterion_table(Weight w, Score s, const double *P, index_t n, index_t k,
                     int threads, double *out, const Poll &poll, const double *L,
                     const double *weights) {
  if (weights && reads_whole_rows(w, s))
    return detail::weighted_table(w, s, P, n, k, weights, threads, out, poll, L);
  detail::PositiveRows rows;
  detail::positive_rows(P, L, weights, n, k, rows);
  Runner run(threads, poll);
  Workspace ws(w, s, rows.P, rows.n, k, run, rows.L, rows.u);
  run.progress.total = ws.first_work(true);
  ws.describe_all();
  ws.evaluate_all(true);
  for (index_t b = 0; b < k; ++b)
    for (index_t a = 0; a < k; ++a)
      out[a + b * k] = ws.at(a, b);
}

namespace {

// The first level's criteria and its best pair.
Pair first_best(Workspace &ws) {
  ws.describe_all();
  ws.evaluate_all(false);
  ws.find_partners();
  return ws.best();
}

} // namespace

std::vector<Pair> merge_sequence(Weight w, Score s, const double *P, index_t n, index_t k,
                                 bool product, int threads, const Poll &poll,
                                 const std::function<void(const Pair &)> &after_merge,
                                 RowWatcher *watcher, const double *L,
                                 const double *weights) {
  // the input checks' watcher reads the rows as given
  if (weights && (reads_whole_rows(w, s) || watcher))
    return detail::weighted_merges(w, s, P, n, k, weights, product, threads, poll,
                                   after_merge, watcher, L);
  std::vector<Pair> steps;
  if (k < 2) return steps;
  detail::PositiveRows rows;
  detail::positive_rows(P, L, weights, n, k, rows);
  Runner run(threads, poll);
  Workspace ws(w, s, rows.P, rows.n, k, run, rows.L, rows.u);
  ws.watch_rows(watcher);
  // each level's share of the total, so that the bar moves by levels
  // whatever their work turns out to be
  std::vector<double> reached(1, ws.first_work(false));
  for (index_t c = k - 1; c >= 2; --c)
    reached.push_back(reached.back() + ws.merge_work(c));
  run.progress.total = reached.back();
  for (index_t level = k;; --level) {
    const Pair p = level == k ? first_best(ws) : ws.best();
    steps.push_back(p);
    if (level == 2) break;
    if (p.a < 0) throw no_comparable_pair(level);
    run.progress.merge = k - level + 1;
    ws.merge(p.a, p.b, product);
    run.reach(reached[k - level + 1]);
    after_merge(p);
  }
  return steps;
}

} // namespace core
} // namespace kelvra
