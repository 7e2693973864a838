// The bootstrap's tallies. A hierarchy is read as its tree: nodes 0..K-1
// are the components, node K + s the cluster merge s forms. Clusters of two
// trees are compared by their nodes' sizes and a common ancestor, never by
// writing out their members.
#include "bootstrap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>

namespace kelvra {
namespace core {

namespace {

const index_t no_node = index_t(-1);

// A merge record as a tree: each node's parent (no_node for the root), its
// number of components, the merge after which it is a cluster (0 for a
// component) and, for node K + s, the two nodes merge s joins.
struct Tree {
  std::vector<index_t> parent, size, born, left, right;
};

Tree tree_of(const std::vector<Join> &merges, index_t K, const char *which) {
  if (K < 1 || merges.size() != K - 1)
    throw std::invalid_argument(std::string("the ") + which + " must have " +
                                std::to_string(K < 1 ? 0 : K - 1) + " merges of its " +
                                std::to_string(K) + " components, not " +
                                std::to_string(merges.size()));
  const index_t nodes = 2 * K - 1;
  Tree t{std::vector<index_t>(nodes, no_node), std::vector<index_t>(nodes, 1),
         std::vector<index_t>(nodes, 0), std::vector<index_t>(nodes, no_node),
         std::vector<index_t>(nodes, no_node)};
  std::vector<index_t> at(K);
  std::iota(at.begin(), at.end(), index_t(0));
  for (std::size_t s = 0; s < merges.size(); ++s) {
    const Join m = merges[s];
    if (m.a >= at.size() || m.b >= at.size() || m.a == m.b)
      throw std::invalid_argument(std::string("merge ") + std::to_string(s + 1) +
                                  " of the " + which +
                                  " must join two different clusters of its level");
    const index_t lo = std::min(m.a, m.b), hi = std::max(m.a, m.b);
    const index_t node = K + s;
    t.left[node] = at[lo];
    t.right[node] = at[hi];
    t.parent[at[lo]] = t.parent[at[hi]] = node;
    t.size[node] = t.size[at[lo]] + t.size[at[hi]];
    t.born[node] = s + 1;
    at[lo] = node;
    at.erase(at.begin() + hi);
  }
  return t;
}

// The merge after which node x is no longer a cluster (K for the root).
index_t died(const Tree &t, index_t x, index_t K) {
  return t.parent[x] == no_node ? K : t.born[t.parent[x]];
}

// The lowest common ancestor of u and v: a node's ancestors are larger than
// it, so the smaller of the two (both, when equal and apart) moves up.
index_t common_ancestor(const Tree &t, index_t u, index_t v) {
  while (u != v) {
    const index_t su = t.size[u], sv = t.size[v];
    if (su <= sv) u = t.parent[u];
    if (sv <= su) v = t.parent[v];
  }
  return u;
}

} // namespace

Shared shared_clusters(const std::vector<Join> &reference,
                       const std::vector<Join> &replicate, index_t K) {
  const Tree h = tree_of(reference, K, "reference record");
  const Tree r = tree_of(replicate, K, "replicate's record");
  const index_t nodes = 2 * K - 1;
  // lowest[x]: the replicate's smallest cluster holding the members of the
  // reference's node x; x is that cluster when the two are as large
  std::vector<index_t> lowest(nodes);
  std::iota(lowest.begin(), lowest.begin() + K, index_t(0));
  for (index_t x = K; x < nodes; ++x)
    lowest[x] = common_ancestor(r, lowest[h.left[x]], lowest[h.right[x]]);
  Shared out{std::vector<int>(K - 1), std::vector<int>(K)};
  // alive[j]: clusters of the reference after j merges that are clusters of
  // the replicate after j merges too, summed from a difference array
  std::vector<long long> alive(K + 1, 0);
  for (index_t x = 0; x < nodes; ++x) {
    const index_t y = lowest[x];
    if (r.size[y] != h.size[x]) continue;
    if (x >= K) out.formed[x - K] = 1;
    const index_t from = std::max(h.born[x], r.born[y]);
    const index_t to = std::min(died(h, x, K), died(r, y, K));
    if (from < to) {
      ++alive[from];
      --alive[to];
    }
  }
  long long total = 0;
  for (index_t j = 0; j < K; ++j) {
    total += alive[j];
    out.agree[K - j - 1] = total == (long long)(K - j);
  }
  return out;
}

std::vector<int> copied_clusters(const std::vector<Join> &reference,
                                 const std::vector<Join> &replicate, index_t K,
                                 const std::vector<index_t> &origin) {
  const Tree h = tree_of(reference, K, "reference record");
  const index_t R = origin.size();
  const Tree r = tree_of(replicate, R, "replicate's record");
  const index_t nodes = 2 * K - 1;
  // copies[x]: the replicate's leaves copying a leaf of the reference's node
  // x; lowest[x]: the replicate's smallest cluster holding them all
  std::vector<index_t> copies(nodes, 0), lowest(nodes, no_node);
  for (index_t j = 0; j < R; ++j) {
    const index_t x = origin[j];
    if (x >= K)
      throw std::invalid_argument("leaf " + std::to_string(j + 1) +
                                  " of the replicate must copy one of the " +
                                  std::to_string(K) + " leaves of the reference");
    lowest[x] = copies[x] ? common_ancestor(r, lowest[x], j) : j;
    ++copies[x];
  }
  for (index_t x = K; x < nodes; ++x) {
    const index_t a = h.left[x], b = h.right[x];
    copies[x] = copies[a] + copies[b];
    lowest[x] = !copies[a]   ? lowest[b]
                : !copies[b] ? lowest[a]
                             : common_ancestor(r, lowest[a], lowest[b]);
  }
  std::vector<int> formed(K - 1);
  for (index_t s = 0; s + 1 < K; ++s) {
    const index_t x = K + s;
    formed[s] = copies[x] == 0 ? not_counted : int(r.size[lowest[x]] == copies[x]);
  }
  return formed;
}

std::vector<double> flag_shares(const int *flags, index_t m, index_t built) {
  if (built < 1) throw std::invalid_argument("shares need at least one replicate built");
  std::vector<index_t> count(m, 0), counted(m, 0);
  for (index_t r = 0; r < built; ++r)
    for (index_t s = 0; s < m; ++s) {
      const int f = flags[r * m + s];
      if (f < 0) continue;
      count[s] += f != 0;
      ++counted[s];
    }
  std::vector<double> out(m);
  for (index_t s = 0; s < m; ++s)
    out[s] = counted[s] ? double(count[s]) / double(counted[s]) : std::nan("");
  return out;
}

std::vector<KShare> k_shares(const std::vector<index_t> &k) {
  // no_k, the largest index_t, sorts last
  std::map<index_t, index_t> counts;
  for (index_t x : k)
    ++counts[x];
  std::vector<KShare> out;
  for (const auto &c : counts)
    out.push_back(KShare{c.first, c.second, 100.0 * double(c.second) / double(k.size())});
  return out;
}

std::vector<index_t> most_frequent_k(const std::vector<KShare> &shares) {
  index_t most = 0;
  for (const KShare &s : shares)
    if (s.k != no_k) most = std::max(most, s.replicates);
  std::vector<index_t> out;
  for (index_t i = 0; i < shares.size(); ++i)
    if (shares[i].k != no_k && shares[i].replicates == most) out.push_back(i);
  return out;
}

} // namespace core
} // namespace kelvra
