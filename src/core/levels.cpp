// Levels from merges: one replay of the record, shared by the partitions,
// the cut and the merged posterior.
#include "levels.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kelvra {
namespace core {

namespace {

// Merge s of the record, checked against its level of k clusters; the
// message numbers merges and clusters as the door does.
Join checked(const std::vector<Join> &merges, std::size_t s, index_t k,
             const Naming &name) {
  const Join m = merges[s];
  if (m.a >= k || m.b >= k || m.a == m.b)
    throw std::invalid_argument("merge " + name.number(s) + " of the record must join " +
                                "two different clusters of its level (" + name.number(0) +
                                " to " + name.number(k - 1) + "), not " +
                                name.number(m.a) + " and " + name.number(m.b));
  return m;
}

// The merges that lead from K clusters to k, checked.
std::size_t steps_to(const std::vector<Join> &merges, index_t K, index_t k) {
  if (k < 1 || k > K)
    throw std::invalid_argument("`k` must be a whole number between 1 and " +
                                std::to_string(K) + ", not " + std::to_string(k));
  if (merges.size() < K - k)
    throw std::invalid_argument("the record has " + std::to_string(merges.size()) +
                                " merges, too few to reach " + std::to_string(k) +
                                " clusters from " + std::to_string(K));
  return K - k;
}

// items after `steps` merges: each joined item is join(items[a], items[b])
// at the lower position; seen(items) after each merge.
template <class Item, class JoinFn, class Seen>
void replay(std::vector<Item> &items, const std::vector<Join> &merges, std::size_t steps,
            const Naming &name, JoinFn join, Seen seen) {
  for (std::size_t s = 0; s < steps; ++s) {
    const Join m = checked(merges, s, items.size(), name);
    const index_t lo = std::min(m.a, m.b), hi = std::max(m.a, m.b);
    join(items[m.a], items[m.b], items[lo]);
    items.erase(items.begin() + hi);
    seen(items);
  }
}

void merge_members(const std::vector<index_t> &x, const std::vector<index_t> &y,
                   std::vector<index_t> &to) {
  std::vector<index_t> both;
  std::merge(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(both));
  to.swap(both);
}

} // namespace

Levels levels_of(const std::vector<Join> &merges, index_t K, const Naming &name) {
  if (merges.size() > (K == 0 ? 0 : K - 1))
    throw std::invalid_argument("the record of " + std::to_string(K) +
                                " components must have at most " +
                                std::to_string(K == 0 ? 0 : K - 1) + " merges, not " +
                                std::to_string(merges.size()));
  Levels out;
  std::vector<index_t> level(K);
  for (index_t c = 0; c < K; ++c) {
    out.clusters.push_back({c});
    level[c] = c;
  }
  out.level.push_back(level);
  replay(
      level, merges, merges.size(), name,
      [&](index_t x, index_t y, index_t &to) {
        std::vector<index_t> members;
        merge_members(out.clusters[x], out.clusters[y], members);
        out.clusters.push_back(std::move(members));
        to = out.clusters.size() - 1;
      },
      [&](const std::vector<index_t> &l) { out.level.push_back(l); });
  return out;
}

Partition Levels::partition(std::size_t j) const {
  Partition out;
  for (index_t c : level[j])
    out.push_back(clusters[c]);
  return out;
}

std::vector<index_t> cut(const std::vector<Join> &merges, index_t K, index_t k,
                         const Naming &name) {
  Partition level(K);
  for (index_t c = 0; c < K; ++c)
    level[c].push_back(c);
  replay(level, merges, steps_to(merges, K, k), name, merge_members,
         [](const Partition &) {});
  std::vector<index_t> cluster(K);
  for (index_t j = 0; j < level.size(); ++j)
    for (index_t c : level[j])
      cluster[c] = j;
  return cluster;
}

void merged_posterior(const double *P, index_t n, index_t K,
                      const std::vector<Join> &merges, index_t k, const Naming &name,
                      double *out) {
  const std::size_t steps = steps_to(merges, K, k);
  // A column is read from P until a merge writes it; then it is one of the
  // joined columns, kept in `joined`.
  std::vector<std::vector<double>> joined;
  std::vector<const double *> col(K);
  for (index_t c = 0; c < K; ++c)
    col[c] = P + c * n;
  replay(
      col, merges, steps, name,
      [&](const double *x, const double *y, const double *&to) {
        std::vector<double> sum(n);
        for (index_t r = 0; r < n; ++r)
          sum[r] = x[r] + y[r];
        joined.push_back(std::move(sum));
        to = joined.back().data();
      },
      [](const std::vector<const double *> &) {});
  for (index_t j = 0; j < k; ++j)
    std::copy(col[j], col[j] + n, out + j * n);
}

std::vector<index_t> classify(const double *M, index_t n, index_t k) {
  std::vector<index_t> out(n, no_class);
  for (index_t r = 0; r < n; ++r) {
    bool nan = false;
    for (index_t c = 0; c < k && !nan; ++c)
      nan = std::isnan(M[r + c * n]);
    if (nan || k == 0) continue;
    index_t best = 0;
    for (index_t c = 1; c < k; ++c)
      if (M[r + best * n] < M[r + c * n]) best = c;
    out[r] = best;
  }
  return out;
}

std::vector<index_t> joined_counts(const double *P, index_t n, index_t K,
                                   const std::vector<Join> &merges, const Naming &name) {
  if (merges.size() > (K == 0 ? 0 : K - 1))
    throw std::invalid_argument("the record of " + std::to_string(K) +
                                " components must have at most " +
                                std::to_string(K == 0 ? 0 : K - 1) + " merges, not " +
                                std::to_string(merges.size()));
  // the columns of the current level, a joined one summed as
  // merged_posterior() sums it; each row's class and its value there
  std::vector<std::vector<double>> col(K);
  for (index_t c = 0; c < K; ++c)
    col[c].assign(P + c * n, P + (c + 1) * n);
  std::vector<index_t> cls = classify(P, n, K);
  std::vector<double> best(n);
  for (index_t r = 0; r < n; ++r)
    if (cls[r] != no_class) best[r] = col[cls[r]][r];
  std::vector<index_t> counts;
  for (std::size_t s = 0; s < merges.size(); ++s) {
    const Join m = checked(merges, s, col.size(), name);
    const index_t lo = std::min(m.a, m.b), hi = std::max(m.a, m.b);
    index_t count = 0;
    for (index_t r = 0; r < n; ++r)
      count += cls[r] == m.a || cls[r] == m.b;
    counts.push_back(count);
    std::vector<double> sum(n);
    for (index_t r = 0; r < n; ++r)
      sum[r] = col[m.a][r] + col[m.b][r];
    col[lo].swap(sum);
    col.erase(col.begin() + hi);
    for (index_t r = 0; r < n; ++r) {
      index_t &c = cls[r];
      const double v = col[lo][r];
      if (c == no_class) continue;
      const bool part = c == m.a || c == m.b;
      // the first of equal values wins, and the others keep their order
      if (std::isnan(v)) {
        c = no_class;
      } else if (part ? best[r] <= v : best[r] < v || (best[r] == v && lo < c)) {
        c = lo;
        best[r] = v;
      } else if (part) {
        // a negative part can leave another cluster the most probable
        std::vector<double> row(col.size());
        for (index_t j = 0; j < col.size(); ++j)
          row[j] = col[j][r];
        c = classify(row.data(), 1, row.size())[0];
        if (c != no_class) best[r] = row[c];
      } else if (c > hi) {
        --c;
      }
    }
  }
  return counts;
}

} // namespace core
} // namespace kelvra
