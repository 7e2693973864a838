// Criteria under observation weights u_i: for each pair,
// sum_i ((w_i * s_i) * u_i) / sum_i (w_i * u_i), both sums in row order,
// each product rounded before it is added. Rows of weight zero are dropped
// before anything is read, so they add nothing (not even a NaN term) and a
// weighted call gives the bits of the unweighted one on the rows kept; with
// every weight 1 it gives the unweighted bits, since a product by 1 is
// exact. The kernel here is the plain row-order one, one compiled instance
// per method, chosen once per call: the methods that read whole rows
// ("dich"/"demp") come here; the others take the workspace's weighted
// kernels. A pair's criterion reads its two columns and who dominates each
// row, so after a merge only the pairs of the joined cluster and of the
// clusters that gained or lost a dominated row are computed again.
#include "engine_weighted.h"

#include "engine_threads.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kelvra {
namespace core {
namespace detail {

namespace {

// The rows of positive weight, one vector per cluster, with their weights
// and, for the methods that read whole rows, who dominates each.
struct Kept {
  index_t n = 0;
  std::vector<std::vector<double>> p, l; // l empty without a log posterior
  std::vector<double> u;
  std::vector<std::vector<char>> dom;
  std::vector<std::vector<double>> xl; // xlog of p, for "entr" only
};

// Column c's xlog values, which the "entr" terms of all its pairs share.
void mark_xlogs(Kept &r, index_t c) {
  r.xl[c].resize(r.n);
  for (index_t i = 0; i < r.n; ++i)
    r.xl[c][i] = xlog(r.p[c][i]);
}

void all_xlogs(Kept &r) {
  r.xl.resize(r.p.size());
  for (index_t c = 0; c < r.p.size(); ++c)
    mark_xlogs(r, c);
}

Kept kept_rows(const double *P, const double *L, const double *u, index_t n, index_t k) {
  Kept r;
  std::vector<index_t> keep;
  for (index_t i = 0; i < n; ++i)
    if (u[i] > 0) keep.push_back(i);
  r.n = keep.size();
  r.u.resize(r.n);
  for (index_t j = 0; j < r.n; ++j)
    r.u[j] = u[keep[j]];
  const auto columns = [&](const double *M, std::vector<std::vector<double>> &out) {
    out.assign(k, std::vector<double>(r.n));
    for (index_t c = 0; c < k; ++c)
      for (index_t j = 0; j < r.n; ++j)
        out[c][j] = M[keep[j] + c * n];
  };
  columns(P, r.p);
  if (L) columns(L, r.l);
  return r;
}

// dom[c][i] is 1 where cluster c holds row i's maximum and the row has no
// NaN: the dominance test of a whole row.
void mark_dominance(Kept &r) {
  const index_t k = r.p.size();
  std::vector<double> top(r.n, -std::numeric_limits<double>::infinity());
  std::vector<char> nan(r.n, 0);
  for (index_t c = 0; c < k; ++c)
    for (index_t i = 0; i < r.n; ++i) {
      const double x = r.p[c][i];
      if (x != x)
        nan[i] = 1;
      else if (x > top[i])
        top[i] = x;
    }
  r.dom.assign(k, std::vector<char>(r.n));
  for (index_t c = 0; c < k; ++c)
    for (index_t i = 0; i < r.n; ++i)
      r.dom[c][i] = !nan[i] && r.p[c][i] >= top[i];
}

template <Score S, bool Logs>
double score_at(const Kept &r, index_t a, index_t b, index_t i) {
  const double va = r.p[a][i], vb = r.p[b][i];
  if constexpr (S == S_DEMP) return r.dom[b][i] ? 1.0 : 0.0;
  if constexpr (S == S_CODA && Logs) return r.l[b][i] - r.l[a][i];
  if constexpr (S == S_CODA_NORM && Logs)
    return score_coda_norm_logs(r.l[a][i], r.l[b][i]);
  if constexpr (S == S_ENTR)
    return score_entr_cached(xlog(va + vb), r.xl[a][i], r.xl[b][i]);
  if constexpr (S == S_DEMP_MOD) return score_demp_mod(va, vb);
  if constexpr (S == S_CODA) return score_coda(va, vb);
  if constexpr (S == S_CODA_NORM) return score_coda_norm(va, vb);
  return vb;
}

template <Weight W, Score S, bool Logs>
double weighted_pair(const Kept &r, index_t a, index_t b) {
  double sum_ws = 0.0, sum_w = 0.0;
  for (index_t i = 0; i < r.n; ++i) {
    const double w = W == W_CNST   ? 1.0
                     : W == W_PROP ? r.p[a][i]
                                   : (r.dom[a][i] ? 1.0 : 0.0);
    const double t = w * score_at<S, Logs>(r, a, b, i);
    const double tu = t * r.u[i];
    sum_ws = tu + sum_ws;
    const double wu = w * r.u[i];
    sum_w = sum_w + wu;
  }
  return sum_ws / sum_w;
}

typedef double (*PairFn)(const Kept &, index_t, index_t);

template <bool Logs> struct Kernels {
  template <Weight W, Score S> struct Of {
    static PairFn get() { return &weighted_pair<W, S, Logs>; }
  };
};

// Only the log-ratio scores read a given log posterior.
PairFn kernel(Weight w, Score s, bool logs) {
  return logs && (s == S_CODA || s == S_CODA_NORM)
             ? select_method<Kernels<true>::Of>(w, s)
             : select_method<Kernels<false>::Of>(w, s);
}

typedef std::vector<std::vector<double>> Table; // [a][b] by position

void evaluate(const std::vector<std::pair<index_t, index_t>> &jobs, PairFn f,
              const Kept &r, Runner &run, Table &T) {
  run.items(jobs.size(), static_cast<long long>(r.n), [&](index_t j) {
    T[jobs[j].first][jobs[j].second] = f(r, jobs[j].first, jobs[j].second);
  });
}

std::vector<std::pair<index_t, index_t>> all_pairs(index_t k, bool diagonal) {
  std::vector<std::pair<index_t, index_t>> jobs;
  for (index_t a = 0; a < k; ++a)
    for (index_t b = 0; b < k; ++b)
      if (diagonal || a != b) jobs.emplace_back(a, b);
  return jobs;
}

// The first largest off-diagonal criterion, a outer and b inner.
Pair best_of(const Table &T) {
  Pair p = no_pair();
  for (index_t a = 0; a < T.size(); ++a)
    for (index_t b = 0; b < T.size(); ++b)
      if (a != b && T[a][b] > p.value) p = Pair{long(a), long(b), T[a][b]};
  return p;
}

// Clusters a and b joined at min(a, b), a first; the later ones move down.
void join(Kept &r, Table &T, index_t a, index_t b, bool product) {
  const index_t lo = std::min(a, b), hi = std::max(a, b);
  std::vector<double> out(r.n);
  join_column(r.p[a].data(), r.p[b].data(), r.n, product, out.data());
  r.p[lo].swap(out);
  r.p.erase(r.p.begin() + hi);
  if (!r.l.empty()) {
    join_log_column(r.l[a].data(), r.l[b].data(), r.n, product, out.data());
    r.l[lo].swap(out);
    r.l.erase(r.l.begin() + hi);
  }
  if (!r.xl.empty()) {
    r.xl.erase(r.xl.begin() + hi);
    mark_xlogs(r, lo);
  }
  T.erase(T.begin() + hi);
  for (std::vector<double> &row : T)
    row.erase(row.begin() + hi);
}

} // namespace

void positive_rows(const double *P, const double *L, const double *u, index_t n,
                   index_t k, PositiveRows &out) {
  out.P = P;
  out.L = L;
  out.u = u;
  out.n = n;
  if (!u || std::all_of(u, u + n, [](double x) { return x > 0; })) return;
  const Kept r = kept_rows(P, L, u, n, k);
  out.n = r.n;
  out.u_kept = r.u;
  const auto flat = [&](const std::vector<std::vector<double>> &cols,
                        std::vector<double> &into) {
    into.resize(r.n * k);
    for (index_t c = 0; c < k; ++c)
      std::copy(cols[c].begin(), cols[c].end(), into.begin() + c * r.n);
  };
  flat(r.p, out.p_kept);
  if (L) flat(r.l, out.l_kept);
  out.P = out.p_kept.data();
  out.L = L ? out.l_kept.data() : nullptr;
  out.u = out.u_kept.data();
}

void weighted_table(Weight w, Score s, const double *P, index_t n, index_t k,
                    const double *u, int threads, double *out, const Poll &poll,
                    const double *L) {
  Runner run(threads, poll);
  Kept r = kept_rows(P, L, u, n, k);
  if (reads_whole_rows(w, s)) mark_dominance(r);
  if (s == S_ENTR) all_xlogs(r);
  run.progress.total = double(k) * double(k) * double(r.n);
  Table T(k, std::vector<double>(k));
  evaluate(all_pairs(k, true), kernel(w, s, L != nullptr), r, run, T);
  for (index_t b = 0; b < k; ++b)
    for (index_t a = 0; a < k; ++a)
      out[a + b * k] = T[a][b];
}

std::vector<Pair> weighted_merges(Weight w, Score s, const double *P, index_t n,
                                  index_t k, const double *u, bool product, int threads,
                                  const Poll &poll,
                                  const std::function<void(const Pair &)> &after_merge,
                                  RowWatcher *watcher, const double *L) {
  std::vector<Pair> steps;
  if (k < 2) return steps;
  Runner run(threads, poll);
  // the input checks see every row, weighted or not, before any criterion
  if (watcher) {
    const index_t block = 8192;
    for (index_t from = 0; from < n; from += block) {
      const index_t to = std::min(n, from + block);
      watcher->rows(from, to);
      run.count(static_cast<long long>((to - from) * k));
    }
    watcher->after_rows();
  }
  Kept r = kept_rows(P, L, u, n, k);
  const bool whole = reads_whole_rows(w, s);
  const PairFn f = kernel(w, s, L != nullptr);
  // at most: every pair of every level
  double pairs = 0.0;
  for (index_t c = k; c >= 2; --c)
    pairs += double(c) * double(c - 1);
  run.progress.total = pairs * double(r.n) + (watcher ? double(n) * double(k) : 0.0);
  if (whole) mark_dominance(r);
  if (s == S_ENTR) all_xlogs(r);
  Table T(k, std::vector<double>(k));
  evaluate(all_pairs(k, false), f, r, run, T);
  for (index_t level = k;; --level) {
    const Pair p = best_of(T);
    steps.push_back(p);
    if (level == 2) break;
    if (p.a < 0) throw no_comparable_pair(level);
    run.progress.merge = k - level + 1;
    const index_t lo = std::min(index_t(p.a), index_t(p.b)),
                  hi = std::max(index_t(p.a), index_t(p.b)), c = level - 1;
    join(r, T, index_t(p.a), index_t(p.b), product);
    std::vector<char> changed(c, 0);
    changed[lo] = 1;
    if (whole) {
      std::vector<std::vector<char>> before = std::move(r.dom);
      before.erase(before.begin() + hi);
      mark_dominance(r);
      for (index_t x = 0; x < c; ++x)
        changed[x] = changed[x] || before[x] != r.dom[x];
    }
    std::vector<std::pair<index_t, index_t>> jobs;
    for (const auto &pair : all_pairs(c, false))
      if (changed[pair.first] || changed[pair.second]) jobs.push_back(pair);
    evaluate(jobs, f, r, run, T);
    after_merge(p);
  }
  return steps;
}

} // namespace detail
} // namespace core
} // namespace kelvra
