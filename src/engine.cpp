#include "engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace kelvra {
namespace core {

namespace {

std::atomic<long> workspaces(0);

// Runs body(j) for j = 0 .. count-1 on up to `threads` threads. Each j must
// write only its own outputs; the first exception is rethrown here, since
// none may leave an OpenMP region.
template <class Body> void parallel_for(index_t count, int threads, Body body) {
#ifdef _OPENMP
  if (threads > 1 && count > 1) {
    std::exception_ptr error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (long j = 0; j < static_cast<long>(count); ++j) {
      try {
        body(static_cast<index_t>(j));
      } catch (...) {
#pragma omp critical
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
#endif
  (void)threads;
  for (index_t j = 0; j < count; ++j)
    body(j);
}

// Values in [2^-500, 2^500] give a finite score with any other such value
// under every score but "demp"; only rows outside it can hide a NaN product.
inline bool safe(double x) { return x >= 0x1p-500 && x <= 0x1p500; }

// One cluster's column with what the formulas reuse unchanged.
struct Column {
  const double *values = nullptr;
  std::vector<double> owned;      // storage of a joined column
  std::vector<double> logs;       // xlog ("entr") or log ("coda.norm")
  double sum = 0.0;               // row-order sum ("prop" weight)
  std::vector<index_t> unsafe;    // rows that may give a non-finite score
  std::vector<index_t> nonfinite; // rows with a non-finite weight
  std::vector<index_t> dominated; // rows where it holds the row maximum
};

// The clusters of one level and the criteria of their ordered pairs.
class Workspace {
public:
  Workspace(Weight w, Score s, const double *P, index_t n, index_t k, int threads)
      : weight(w), score(s), n(n), cap(k), threads(threads), cols(k), table(k * k, 0.0) {
    ++workspaces;
    for (index_t c = 0; c < k; ++c) {
      cols[c].values = P + c * n;
    }
    parallel_for(k, threads, [&](index_t c) { describe(cols[c]); });
    pick_kernel();
  }
  ~Workspace() { --workspaces; }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  index_t size() const { return cols.size(); }
  double at(index_t a, index_t b) const { return table[a * cap + b]; }

  // Criteria of every ordered pair, the diagonal too when asked.
  void evaluate_all(bool diagonal) {
    if (row_methods()) prepare_rows();
    std::vector<std::pair<index_t, index_t>> jobs;
    const index_t k = size();
    for (index_t a = 0; a < k; ++a)
      for (index_t b = diagonal ? a : a + 1; b < k; ++b)
        jobs.emplace_back(a, b);
    run(jobs);
  }

  Pair best() const {
    Pair p = no_pair();
    const index_t k = size();
    for (index_t a = 0; a < k; ++a)
      for (index_t b = 0; b < k; ++b)
        if (a != b && at(a, b) > p.value) p = Pair{long(a), long(b), at(a, b)};
    return p;
  }

  // Joins clusters a and b (a first in every operation, as a merge of the
  // two columns computes it) and brings the criteria up to date.
  void merge(index_t a, index_t b, bool product) {
    const index_t lo = std::min(a, b), hi = std::max(a, b);
    Column joined;
    joined.owned = take_storage(a, b);
    join_column(cols[a].values, cols[b].values, n, product, joined.owned.data());
    joined.values = joined.owned.data();
    describe(joined);
    cols[lo] = std::move(joined);
    cols.erase(cols.begin() + hi);
    drop_from_table(hi);
    if (row_methods()) {
      evaluate_all(false);
      return;
    }
    // Pairs of two untouched clusters keep their values.
    std::vector<std::pair<index_t, index_t>> jobs;
    for (index_t c = 0; c < size(); ++c)
      if (c != lo) jobs.emplace_back(std::min(c, lo), std::max(c, lo));
    run(jobs);
  }

private:
  typedef void (Workspace::*Kernel)(index_t, index_t);

  Weight weight;
  Score score;
  index_t n, cap;
  int threads;
  std::vector<Column> cols;
  std::vector<double> table; // row-major with stride cap
  std::vector<double> row_max;
  std::vector<char> row_nan;
  Kernel kernel = nullptr;

  bool row_methods() const { return reads_row(weight) || reads_row(score); }

  void set(index_t a, index_t b, double v) { table[a * cap + b] = v; }

  void run(const std::vector<std::pair<index_t, index_t>> &jobs) {
    parallel_for(jobs.size(), threads,
                 [&](index_t j) { (this->*kernel)(jobs[j].first, jobs[j].second); });
  }

  std::vector<double> take_storage(index_t a, index_t b) {
    if (!cols[a].owned.empty()) return std::move(cols[a].owned);
    if (!cols[b].owned.empty()) return std::move(cols[b].owned);
    return std::vector<double>(n);
  }

  void drop_from_table(index_t hi) {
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

  // The per-column terms the chosen formulas reuse.
  void describe(Column &col) const {
    const double *v = col.values;
    if (score == S_ENTR || score == S_CODA_NORM) {
      col.logs.resize(n);
      for (index_t i = 0; i < n; ++i)
        col.logs[i] = score == S_ENTR ? xlog(v[i]) : std::log(v[i]);
    }
    if (weight == W_PROP) {
      double s = 0.0;
      for (index_t i = 0; i < n; ++i)
        s = s + v[i];
      col.sum = s;
    }
    if (weight == W_DICH && score != S_DEMP)
      for (index_t i = 0; i < n; ++i)
        if (!safe(v[i])) col.unsafe.push_back(i);
    if (weight == W_PROP && score == S_DEMP)
      for (index_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) col.nonfinite.push_back(i);
  }

  // Row maxima, NaN rows and, per cluster, the rows it dominates.
  void prepare_rows() {
    const index_t k = size();
    row_max.assign(n, 0.0);
    row_nan.assign(n, 0);
    // Blocks of rows, each read column by column in storage order.
    const index_t block = 4096, blocks = (n + block - 1) / block;
    parallel_for(blocks, threads, [&](index_t j) {
      const index_t from = j * block, to = std::min(n, from + block);
      for (index_t c = 0; c < k; ++c) {
        const double *v = cols[c].values;
        for (index_t i = from; i < to; ++i) {
          if (c == 0 || v[i] > row_max[i]) row_max[i] = v[i];
          if (std::isnan(v[i])) row_nan[i] = 1;
        }
      }
    });
    parallel_for(k, threads, [&](index_t c) {
      std::vector<index_t> &d = cols[c].dominated;
      d.clear();
      for (index_t i = 0; i < n; ++i)
        if (dominates(c, i)) d.push_back(i);
    });
  }

  // The early-exit dominance test, from the row maximum: no NaN in the row
  // and a value not below any other.
  bool dominates(index_t c, index_t i) const {
    return !row_nan[i] && cols[c].values[i] >= row_max[i];
  }

  template <Score S> double score_at(const Column &A, const Column &B, index_t i) const {
    const double va = A.values[i], vb = B.values[i];
    switch (S) {
    case S_ENTR: return score_entr_cached(xlog(va + vb), A.logs[i], B.logs[i]);
    case S_DEMP_MOD: return score_demp_mod(va, vb);
    case S_CODA: return score_coda(va, vb);
    case S_CODA_NORM: return score_coda_norm_logs(A.logs[i], B.logs[i]);
    case S_PROP: return vb;
    case S_DEMP: break;
    }
    return 0.0;
  }

  template <Weight W> double weight_sum(const Column &A) const {
    return W == W_CNST ? static_cast<double>(n) : A.sum;
  }

  // "cnst"/"prop" weights with a score of two columns: one pass over the
  // rows gives both orders, sharing the terms of the two (xlog of the sum).
  template <Weight W, Score S> void pair_columns(index_t a, index_t b) {
    const Column &A = cols[a], &B = cols[b];
    double sab = 0.0, sba = 0.0;
    for (index_t i = 0; i < n; ++i) {
      const double va = A.values[i], vb = B.values[i];
      double tab, tba;
      if (S == S_ENTR) {
        const double xs = xlog(va + vb);
        tab = score_entr_cached(xs, A.logs[i], B.logs[i]);
        tba = score_entr_cached(xs, B.logs[i], A.logs[i]);
      } else {
        tab = score_at<S>(A, B, i);
        tba = score_at<S>(B, A, i);
      }
      // w = 1 makes w * s exactly s
      const double pab = W == W_CNST ? tab : va * tab;
      const double pba = W == W_CNST ? tba : vb * tba;
      sab = pab + sab;
      sba = pba + sba;
    }
    set(a, b, sab / weight_sum<W>(A));
    set(b, a, sba / weight_sum<W>(B));
  }

  // "dich" weight: only dominated rows carry weight 1; the others add a
  // signed zero, which leaves the sum as it is, unless their score is not
  // finite (0 * Inf = NaN), which only an unsafe value can produce.
  template <Score S> double dich_one(index_t a, index_t b) const {
    const Column &A = cols[a], &B = cols[b];
    double s = 0.0;
    for (index_t i : A.dominated)
      s = score_at<S>(A, B, i) + s;
    for (const std::vector<index_t> *rows : {&A.unsafe, &B.unsafe})
      for (index_t i : *rows)
        if (!dominates(a, i) && !std::isfinite(score_at<S>(A, B, i)))
          return std::numeric_limits<double>::quiet_NaN();
    return s / static_cast<double>(A.dominated.size());
  }

  template <Score S> void pair_dich(index_t a, index_t b) {
    set(a, b, dich_one<S>(a, b));
    if (a != b) set(b, a, dich_one<S>(b, a));
  }

  // "demp" score: the score is 1 on rows b dominates and 0 elsewhere.
  template <Weight W> double demp_one(index_t a, index_t b) const {
    const Column &A = cols[a], &B = cols[b];
    if (W == W_CNST)
      return static_cast<double>(B.dominated.size()) / static_cast<double>(n);
    if (W == W_DICH) {
      index_t both = 0;
      for (index_t i : A.dominated)
        both += dominates(b, i);
      return static_cast<double>(both) / static_cast<double>(A.dominated.size());
    }
    // "prop": w * 1 = w on dominated rows; w * 0 is a signed zero unless w
    // is not finite.
    for (index_t i : A.nonfinite)
      if (!dominates(b, i)) return std::numeric_limits<double>::quiet_NaN();
    double s = 0.0;
    for (index_t i : B.dominated)
      s = A.values[i] + s;
    return s / A.sum;
  }

  template <Weight W> void pair_demp(index_t a, index_t b) {
    set(a, b, demp_one<W>(a, b));
    if (a != b) set(b, a, demp_one<W>(b, a));
  }

  template <Weight W, Score S> static Kernel kernel_for() {
    if (S == S_DEMP) return &Workspace::pair_demp<W>;
    if (W == W_DICH) return &Workspace::pair_dich<S>;
    return &Workspace::pair_columns<W, S>;
  }

  template <Weight W, Score S> struct KernelOf {
    static Kernel get() { return kernel_for<W, S>(); }
  };

  void pick_kernel() { kernel = select_method<KernelOf>(weight, score); }
};

} // namespace

no_comparable_pair::no_comparable_pair(index_t level)
    : message("no pair of clusters has a comparable criterion at the level of " +
              std::to_string(level) +
              " clusters (every criterion is NaN or -Inf), so no merge can "
              "follow") {}

long live_workspaces() { return workspaces.load(); }

std::vector<index_t> merge_targets(index_t k, index_t a, index_t b) {
  const index_t lo = std::min(a, b), hi = std::max(a, b);
  std::vector<index_t> to(k);
  for (index_t r = 0; r < k; ++r)
    to[r] = r < hi ? r : r == hi ? lo : r - 1;
  return to;
}

namespace {

template <Weight W, Score S>
double plain_criterion(const double *P, index_t n, index_t k, index_t a, index_t b) {
  double sum_ws = 0.0, sum_w = 0.0;
  for (index_t i = 0; i < n; ++i) {
    const StridedRow row{P + i, n, k};
    const double wi = weight_value(W, row, a);
    const double si = score_value(S, row, a, b);
    const double p = wi * si;
    sum_ws = p + sum_ws;
    sum_w = sum_w + wi;
  }
  return sum_ws / sum_w;
}

typedef double (*PlainFn)(const double *, index_t, index_t, index_t, index_t);

template <Weight W, Score S> struct PlainOf {
  static PlainFn get() { return &plain_criterion<W, S>; }
};

} // namespace

double criterion_plain(Weight w, Score s, const double *P, index_t n, index_t k,
                       index_t a, index_t b) {
  return select_method<PlainOf>(w, s)(P, n, k, a, b);
}

void criterion_table(Weight w, Score s, const double *P, index_t n, index_t k,
                     int threads, double *out) {
  Workspace ws(w, s, P, n, k, threads);
  ws.evaluate_all(true);
  for (index_t b = 0; b < k; ++b)
    for (index_t a = 0; a < k; ++a)
      out[a + b * k] = ws.at(a, b);
}

Pair best_pair(Weight w, Score s, const double *P, index_t n, index_t k, int threads) {
  Workspace ws(w, s, P, n, k, threads);
  ws.evaluate_all(false);
  return ws.best();
}

std::vector<Pair> merge_sequence(Weight w, Score s, const double *P, index_t n, index_t k,
                                 bool product, int threads,
                                 const std::function<void(const Pair &)> &after_merge) {
  std::vector<Pair> steps;
  if (k < 2) return steps;
  Workspace ws(w, s, P, n, k, threads);
  ws.evaluate_all(false);
  for (index_t level = k;; --level) {
    const Pair p = ws.best();
    steps.push_back(p);
    if (level == 2) break;
    if (p.a < 0) throw no_comparable_pair(level);
    ws.merge(p.a, p.b, product);
    after_merge(p);
  }
  return steps;
}

} // namespace core
} // namespace kelvra
