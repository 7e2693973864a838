#include "engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace kelvra {
namespace core {

namespace {

std::atomic<long> workspaces(0);

// The calling thread is polled after about this much of its own work: a
// millisecond or a few.
const long long poll_work = 1 << 17;
// Column data one block of rows may take, so that it stays in the shared
// cache while every pair due at a level reads it, one thread or many.
const double shared_cache_bytes = 4.0 * 1024.0 * 1024.0;
// What one thread's block of a pass over whole rows may take: its own L2.
const double core_cache_bytes = 256.0 * 1024.0;
// Rows of a pass that touches each value once (logs, joins).
const index_t pass_rows = 8192;

// Stops a team of threads: the first exception is kept and rethrown by the
// caller once the parallel region is left, since none may cross its edge;
// the other threads skip their remaining items.
class Stop {
public:
  bool halted() const { return flag.load(std::memory_order_relaxed); }
  void fail() {
#ifdef _OPENMP
#pragma omp critical(kelvra_stop)
#endif
    if (!error) error = std::current_exception();
    flag.store(true);
  }
  void rethrow() const {
    if (error) std::rethrow_exception(error);
  }

private:
  std::atomic<bool> flag{false};
  std::exception_ptr error;
};

inline bool on_calling_thread() {
#ifdef _OPENMP
  return omp_get_thread_num() == 0;
#else
  return true;
#endif
}

// Threads, polls and the count of work done, for one engine call. Only the
// calling thread polls, at the end of an item of its own, so a poll that
// throws stops the call after one item of every thread.
class Runner {
public:
  Runner(int threads, const Poll &poll) : threads(std::max(threads, 1)), poll(poll) {}

  Progress progress{0, 0.0, 0.0};

  int team(index_t items) const {
    return static_cast<int>(std::min<index_t>(threads, std::max<index_t>(items, 1)));
  }

  // body(j) for j = 0 .. count-1, each about `work` units; each j writes
  // only its own outputs.
  template <class Body> void items(index_t count, long long work, Body body) {
    items_by(
        count, [work](index_t) { return work; }, body);
  }

  // The same with work(j) units for item j.
  template <class Work, class Body> void items_by(index_t count, Work work, Body body) {
#ifdef _OPENMP
    const int t = team(count);
    if (t > 1) {
      Stop stop;
#pragma omp parallel for schedule(dynamic, 1) num_threads(t)
      for (long j = 0; j < static_cast<long>(count); ++j) {
        if (stop.halted()) continue;
        try {
          body(static_cast<index_t>(j));
          account(work(static_cast<index_t>(j)), on_calling_thread());
        } catch (...) {
          stop.fail();
        }
      }
      stop.rethrow();
      return;
    }
#endif
    for (index_t j = 0; j < count; ++j) {
      body(j);
      account(work(j), true);
    }
  }

  // job(j, from, to) for every job over the rows [0, n) in blocks of
  // `block` rows, one block after the other: each job sees its rows in
  // order, so a sum carried from block to block is the row-order sum.
  template <class Job> void blocked(index_t jobs, index_t n, index_t block, Job job) {
#ifdef _OPENMP
    const int t = team(jobs);
    if (t > 1) {
      Stop stop;
#pragma omp parallel num_threads(t)
      {
        const bool caller = on_calling_thread();
        for (index_t from = 0; from < n; from += block) {
          const index_t to = std::min(n, from + block);
          // the barrier at its end keeps the block in cache for every job
#pragma omp for schedule(dynamic, 1)
          for (long j = 0; j < static_cast<long>(jobs); ++j) {
            if (stop.halted()) continue;
            try {
              job(static_cast<index_t>(j), from, to);
              account(to - from, caller);
            } catch (...) {
              stop.fail();
            }
          }
        }
      }
      stop.rethrow();
      return;
    }
#endif
    for (index_t from = 0; from < n; from += block) {
      const index_t to = std::min(n, from + block);
      for (index_t j = 0; j < jobs; ++j) {
        job(j, from, to);
        account(to - from, true);
      }
    }
  }

private:
  int threads;
  const Poll &poll;
  std::atomic<long long> done{0};
  long long since = 0; // the calling thread's work since its last poll

  void account(long long work, bool caller) {
    done.fetch_add(work, std::memory_order_relaxed);
    if (!caller || !poll) return;
    since += work;
    if (since < poll_work) return;
    since = 0;
    Progress p = progress;
    p.done = static_cast<double>(done.load(std::memory_order_relaxed));
    poll(p);
  }
};

// Values in [2^-500, 2^500] give a finite score with any other such value
// under every score but "demp"; only rows outside it can hide a NaN product.
// "entr" and "prop" are finite down to zero (xlog(0) = 0), which spares the
// re-check of every zero.
inline bool safe(Score s, double x) {
  if (s == S_ENTR || s == S_PROP) return x >= 0.0 && x <= 0x1p500;
  return x >= 0x1p-500 && x <= 0x1p500;
}

// n doubles left unset: the parallel pass that fills them is also the first
// to touch their pages, so no thread zeroes them beforehand.
class Doubles {
public:
  void resize(index_t n) { values.reset(new double[n]); }
  double *data() { return values.get(); }
  const double *data() const { return values.get(); }
  double operator[](index_t i) const { return values[i]; }

private:
  std::unique_ptr<double[]> values;
};

// One cluster's column with what the formulas reuse unchanged.
struct Column {
  const double *values = nullptr;
  std::vector<double> owned;      // storage of a joined column
  Doubles logs;                   // xlog ("entr") or log ("coda.norm")
  double sum = 0.0;               // row-order sum ("prop" weight)
  std::vector<index_t> unsafe;    // rows that may give a non-finite score
  std::vector<index_t> nonfinite; // rows with a non-finite weight
  index_t dominant = 0;           // rows where it holds the row maximum
};

// The two orders' sums of a pair, gathered over the blocks of rows.
struct Acc {
  double ab = 0.0, ba = 0.0;
};

// One block of rows, for the methods whose sums run over the rows one
// cluster dominates: each cluster's rows copied out of every column (and
// its logs), in row order, so that a pair's sum streams two contiguous
// runs instead of gathering from two whole columns.
struct Block {
  std::vector<index_t> rows;  // the dominated rows, cluster by cluster
  std::vector<index_t> start; // k + 1: cluster c's are start[c] .. start[c+1]-1
  std::vector<double> values; // cluster c: k runs of its rows, from k * start[c]
  std::vector<double> logs;

  index_t count(index_t c) const { return start[c + 1] - start[c]; }
  // column x's values at cluster c's rows
  const double *run(const std::vector<double> &of, index_t k, index_t c,
                    index_t x) const {
    return of.empty() ? nullptr : of.data() + k * start[c] + x * count(c);
  }
};

// The clusters of one level and the criteria of their ordered pairs.
class Workspace {
public:
  Workspace(Weight w, Score s, const double *P, index_t n, index_t k, Runner &run)
      : weight(w), score(s), n(n), cap(k), run(run), cols(k), table(k * k, 0.0) {
    ++workspaces;
    for (index_t c = 0; c < k; ++c) {
      cols[c].values = P + c * n;
    }
    pick_kernel();
  }
  ~Workspace() { --workspaces; }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  index_t size() const { return cols.size(); }
  double at(index_t a, index_t b) const { return table[a * cap + b]; }

  // The work units of the first table and of the level after a merge to
  // k clusters, as the runner counts them, for a progress total.
  double first_work(bool diagonal) const {
    const double k = static_cast<double>(size());
    return describe_work() * k + evaluate_work(size(), diagonal);
  }
  double merge_work(index_t k) const {
    const double join = static_cast<double>(n);
    const double rest =
        row_methods() ? evaluate_work(k, false) : static_cast<double>(n) * (k - 1);
    return join + describe_work() + rest;
  }

  // The per-column terms of the input columns; first of all.
  void describe_all() {
    std::vector<index_t> all(size());
    for (index_t c = 0; c < size(); ++c)
      all[c] = c;
    describe(all);
  }

  // Criteria of every ordered pair, the diagonal too when asked.
  void evaluate_all(bool diagonal) {
    if (row_methods()) prepare_rows();
    if (weight == W_DICH && score == S_DEMP) count_both();
    std::vector<std::pair<index_t, index_t>> jobs;
    const index_t k = size();
    for (index_t a = 0; a < k; ++a)
      for (index_t b = diagonal ? a : a + 1; b < k; ++b)
        jobs.emplace_back(a, b);
    evaluate(jobs);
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
    const double *pa = cols[a].values, *pb = cols[b].values;
    double *out = joined.owned.data();
    run.items(blocks_of(pass_rows), pass_rows, [&](index_t j) {
      const index_t from = j * pass_rows, to = std::min(n, from + pass_rows);
      join_column(pa + from, pb + from, to - from, product, out + from);
    });
    joined.values = joined.owned.data();
    cols[lo] = std::move(joined);
    cols.erase(cols.begin() + hi);
    describe(std::vector<index_t>{lo});
    drop_from_table(hi);
    if (row_methods()) {
      evaluate_all(false);
      return;
    }
    // Pairs of two untouched clusters keep their values.
    std::vector<std::pair<index_t, index_t>> jobs;
    for (index_t c = 0; c < size(); ++c)
      if (c != lo) jobs.emplace_back(std::min(c, lo), std::max(c, lo));
    evaluate(jobs);
  }

private:
  typedef void (Workspace::*Step)(index_t, index_t, index_t, index_t, Acc &) const;
  typedef void (Workspace::*Sums)(index_t, index_t, index_t, index_t, double *) const;
  typedef void (Workspace::*Finish)(index_t, index_t, const Acc &);

  Weight weight;
  Score score;
  index_t n, cap;
  Runner &run;
  std::vector<Column> cols;
  std::vector<double> table; // row-major with stride cap
  std::vector<double> row_max;
  std::vector<char> row_nan;
  std::vector<index_t> tied_rows; // rows two or more clusters dominate
  std::vector<index_t> both;      // k x k: rows both a and b dominate
  std::vector<Block> blocks;      // a stripe's, kept for their storage
  std::vector<double> owned;      // k x k: each cluster's sums over its rows
  Step step = nullptr;            // a pair over a block of rows of two columns
  Sums sums = nullptr;            // the pairs of one cluster over the rows it dominates
  Finish finish = nullptr;

  bool row_methods() const { return reads_row(weight) || reads_row(score); }
  bool with_logs() const { return score == S_ENTR || score == S_CODA_NORM; }
  index_t blocks_of(index_t rows) const { return (n + rows - 1) / rows; }

  double describe_work() const { return static_cast<double>(n) * (with_logs() ? 2 : 1); }
  double evaluate_work(index_t k, bool diagonal) const {
    const double kk = static_cast<double>(k), pairs = kk * (kk + (diagonal ? 1 : -1)) / 2;
    if (!row_methods()) return pairs * n;
    // every cluster with each cluster, itself too, over its own rows
    const double owned = sums ? kk * n : 0.0;
    return 2 * kk * n + owned;
  }

  void set(index_t a, index_t b, double v) { table[a * cap + b] = v; }

  // Rows per block: as many as keep the columns of every pair in cache,
  // and, with several threads, enough work between two barriers.
  index_t block_rows(index_t jobs) const {
    const double bytes = 8.0 * (with_logs() ? 2 : 1) * std::max<index_t>(size(), 1);
    index_t rows = static_cast<index_t>(shared_cache_bytes / bytes);
    rows = std::max<index_t>(512, std::min<index_t>(rows, 1 << 16));
    const int t = run.team(jobs);
    if (t > 1)
      rows = std::max<index_t>(rows, (index_t(1) << 16) * t / std::max<index_t>(jobs, 1));
    return rows;
  }

  void evaluate(const std::vector<std::pair<index_t, index_t>> &jobs) {
    if (jobs.empty()) return;
    std::vector<Acc> acc(jobs.size());
    if (sums) {
      // "dich" sums over the first cluster's rows, "demp" over the second's
      const bool first = weight == W_DICH;
      const index_t k = size();
      for (index_t j = 0; j < jobs.size(); ++j) {
        const index_t a = jobs[j].first, b = jobs[j].second;
        acc[j].ab = first ? owned[a * k + b] : owned[b * k + a];
        acc[j].ba = first ? owned[b * k + a] : owned[a * k + b];
      }
    } else if (step) {
      run.blocked(jobs.size(), n, block_rows(jobs.size()),
                  [&](index_t j, index_t from, index_t to) {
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

  // The per-column terms the chosen formulas reuse: the logarithms
  // elementwise in blocks of rows, then one pass per column for the sum
  // (in row order) and the lists of rows.
  void describe(const std::vector<index_t> &which) {
    if (with_logs()) {
      for (index_t c : which)
        cols[c].logs.resize(n);
      const index_t nb = blocks_of(pass_rows);
      run.items(which.size() * nb, pass_rows, [&](index_t j) {
        Column &col = cols[which[j / nb]];
        const index_t from = (j % nb) * pass_rows, to = std::min(n, from + pass_rows);
        const double *v = col.values;
        double *l = col.logs.data();
        if (score == S_ENTR)
          for (index_t i = from; i < to; ++i)
            l[i] = xlog(v[i]);
        else
          for (index_t i = from; i < to; ++i)
            l[i] = std::log(v[i]);
      });
    }
    run.items(which.size(), n, [&](index_t j) { scan(cols[which[j]]); });
  }

  void scan(Column &col) const {
    const double *v = col.values;
    if (weight == W_PROP) {
      double s = 0.0;
      for (index_t i = 0; i < n; ++i)
        s = s + v[i];
      col.sum = s;
    }
    col.unsafe.clear();
    col.nonfinite.clear();
    if (weight == W_DICH && score != S_DEMP)
      for (index_t i = 0; i < n; ++i)
        if (!safe(score, v[i])) col.unsafe.push_back(i);
    if (weight == W_PROP && score == S_DEMP)
      for (index_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) col.nonfinite.push_back(i);
  }

  // Row maxima, NaN rows and, per cluster, the rows it dominates: one pass
  // over blocks of rows small enough to be read twice from a core's cache
  // (maxima, then dominance, column by column), copied and summed while
  // they are there where the pairs sum over dominated rows.
  void prepare_rows() {
    const index_t k = size();
    const double row_bytes =
        8.0 * std::max<index_t>(k, 1) * (sums && with_logs() ? 2 : 1);
    const index_t rows =
        std::max<index_t>(256, static_cast<index_t>(core_cache_bytes / row_bytes));
    const index_t nb = blocks_of(rows);
    row_max.resize(n);
    row_nan.resize(n);
    // rows two clusters dominate matter to "dich" with "demp" only
    const bool tally = weight == W_DICH && score == S_DEMP;
    std::vector<std::vector<index_t>> ties(nb);
    std::vector<index_t> count(nb * k, 0);
    const auto scan = [&](index_t j, Block *block) {
      const index_t from = j * rows, to = std::min(n, from + rows);
      maxima(from, to);
      std::vector<unsigned> times(tally ? to - from : 0, 0);
      if (block) block->rows.clear();
      for (index_t c = 0; c < k; ++c) {
        index_t &m = count[j * k + c];
        for (index_t i = from; i < to; ++i)
          if (dominates(c, i)) {
            ++m;
            if (block) block->rows.push_back(i);
            if (tally) ++times[i - from];
          }
      }
      for (index_t i = from; tally && i < to; ++i)
        if (times[i - from] > 1) ties[j].push_back(i);
      if (block) copy_rows(*block, count.data() + j * k);
    };
    if (sums)
      sum_dominated(nb, rows, scan);
    else
      run.items(nb, 2 * rows * k, [&](index_t j) { scan(j, nullptr); });
    for (index_t c = 0; c < k; ++c) {
      cols[c].dominant = 0;
      for (index_t j = 0; j < nb; ++j)
        cols[c].dominant += count[j * k + c];
    }
    tied_rows.clear();
    for (index_t j = 0; j < nb; ++j)
      tied_rows.insert(tied_rows.end(), ties[j].begin(), ties[j].end());
  }

  void maxima(index_t from, index_t to) {
    double *m = row_max.data();
    char *nan = row_nan.data();
    for (index_t c = 0; c < size(); ++c) {
      const double *v = cols[c].values;
      if (c == 0) {
        for (index_t i = from; i < to; ++i) {
          m[i] = v[i];
          nan[i] = std::isnan(v[i]);
        }
        continue;
      }
      for (index_t i = from; i < to; ++i) {
        if (v[i] > m[i]) m[i] = v[i];
        if (std::isnan(v[i])) nan[i] = 1;
      }
    }
  }

  // Every column's values (and logs) at the block's dominated rows, each
  // cluster's rows as k runs in column order.
  void copy_rows(Block &b, const index_t *count) const {
    const index_t k = size();
    b.start.assign(k + 1, 0);
    for (index_t c = 0; c < k; ++c)
      b.start[c + 1] = b.start[c] + count[c];
    b.values.resize(k * b.rows.size());
    b.logs.resize(with_logs() ? k * b.rows.size() : 0);
    for (index_t c = 0; c < k; ++c) {
      const index_t *r = b.rows.data() + b.start[c], m = b.count(c);
      for (index_t x = 0; x < k; ++x) {
        gather(cols[x].values, r, m, b.values.data() + k * b.start[c] + x * m);
        if (!b.logs.empty())
          gather(cols[x].logs.data(), r, m, b.logs.data() + k * b.start[c] + x * m);
      }
    }
  }

  static void gather(const double *v, const index_t *r, index_t m, double *out) {
    for (index_t p = 0; p < m; ++p)
      out[p] = v[r[p]];
  }

  // The row sums of every ordered pair whose sum runs over the rows of one
  // of its clusters, the owner, into `owned`. The nb blocks of `rows` rows
  // go in stripes whose copies stay in the shared cache: scan(j, block)
  // finds and copies block j's dominated rows, then parts (an owner and a
  // range of its other clusters) sum over the stripe's blocks in order, so
  // every sum runs in row order.
  template <class Scan> void sum_dominated(index_t nb, index_t rows, Scan scan) {
    const index_t k = size();
    owned.assign(k * k, 0.0);
    const int t = run.team(k * k);
    // with more threads, longer stripes: fewer waits at their ends
    const index_t stripe = std::max<index_t>(
        24 * static_cast<index_t>(t), index_t(shared_cache_bytes / core_cache_bytes));
    blocks.resize(std::min(stripe, nb));
    for (index_t b0 = 0; b0 < nb; b0 += stripe) {
      const index_t b1 = std::min(nb, b0 + stripe);
      run.items(b1 - b0, 2 * rows * k, [&](index_t j) { scan(b0 + j, &blocks[j]); });
      const std::vector<Part> parts = split(b1 - b0, t);
      run.items_by(
          parts.size(), [&](index_t j) { return parts[j].work; },
          [&](index_t j) {
            const Part &p = parts[j];
            (this->*sums)(p.owner, p.from, p.to, b1 - b0, owned.data() + p.owner * k);
          });
    }
  }

  struct Part {
    index_t owner, from, to;
    long long work;
  };

  // The sums over the first nb blocks in parts of about equal work, a few
  // for every one of t threads, the largest first.
  std::vector<Part> split(index_t nb, int t) const {
    const index_t k = size();
    std::vector<index_t> mine(k, 0);
    index_t all = 0;
    for (index_t j = 0; j < nb; ++j)
      for (index_t o = 0; o < k; ++o)
        mine[o] += blocks[j].count(o);
    for (index_t o = 0; o < k; ++o)
      all += mine[o];
    const double target = static_cast<double>(all) * k / (3.0 * t);
    std::vector<Part> parts;
    for (index_t o = 0; o < k; ++o) {
      if (mine[o] == 0) continue;
      const index_t width = std::max<index_t>(1, std::min<index_t>(k, target / mine[o]));
      for (index_t x = 0; x < k; x += width) {
        const index_t to = std::min(k, x + width);
        parts.push_back(Part{o, x, to, static_cast<long long>(mine[o] * (to - x))});
      }
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &x, const Part &y) { return x.work > y.work; });
    return parts;
  }

  // out[x] for x in [from, to): the sum over the rows o dominates of
  // term(o's value, x's value, o's log, x's log), x = o included. Four
  // clusters' sums run side by side, each in row order, so that their
  // additions overlap instead of waiting one for another.
  template <class Term>
  void owner_sums(index_t o, index_t from, index_t to, index_t nb, double *out,
                  Term term) const {
    const index_t k = size();
    for (index_t j = 0; j < nb; ++j) {
      const Block &b = blocks[j];
      const index_t m = b.count(o);
      if (m == 0) continue;
      const double *vo = b.run(b.values, k, o, o), *lo = b.run(b.logs, k, o, o);
      index_t x = from;
      for (; x + 4 <= to; x += 4) {
        const double *vx = b.run(b.values, k, o, x), *lx = b.run(b.logs, k, o, x);
        double s0 = out[x], s1 = out[x + 1], s2 = out[x + 2], s3 = out[x + 3];
        for (index_t p = 0; p < m; ++p) {
          s0 = term(vo, vx, lo, lx, p, p) + s0;
          s1 = term(vo, vx, lo, lx, p, m + p) + s1;
          s2 = term(vo, vx, lo, lx, p, 2 * m + p) + s2;
          s3 = term(vo, vx, lo, lx, p, 3 * m + p) + s3;
        }
        out[x] = s0, out[x + 1] = s1, out[x + 2] = s2, out[x + 3] = s3;
      }
      for (; x < to; ++x) {
        const double *vx = b.run(b.values, k, o, x), *lx = b.run(b.logs, k, o, x);
        double s = out[x];
        for (index_t p = 0; p < m; ++p)
          s = term(vo, vx, lo, lx, p, p) + s;
        out[x] = s;
      }
    }
  }

  // For "dich" with "demp": the rows two clusters both dominate. Only a
  // tied row can be one, so the tied rows alone are read.
  void count_both() {
    const index_t k = size();
    both.assign(k * k, 0);
    std::vector<index_t> at;
    for (index_t i : tied_rows) {
      at.clear();
      for (index_t c = 0; c < k; ++c)
        if (dominates(c, i)) at.push_back(c);
      for (index_t x = 0; x < at.size(); ++x)
        for (index_t y = x + 1; y < at.size(); ++y)
          ++both[at[x] * k + at[y]];
    }
  }

  // The early-exit dominance test, from the row maximum: no NaN in the row
  // and a value not below any other.
  bool dominates(index_t c, index_t i) const {
    return !row_nan[i] && cols[c].values[i] >= row_max[i];
  }

  // The score from two values and, for the scores that cache them, their
  // logs (read only then).
  template <Score S> static double score_of(double va, double vb, double la, double lb) {
    switch (S) {
    case S_ENTR: return score_entr_cached(xlog(va + vb), la, lb);
    case S_DEMP_MOD: return score_demp_mod(va, vb);
    case S_CODA: return score_coda(va, vb);
    case S_CODA_NORM: return score_coda_norm_logs(la, lb);
    case S_PROP: return vb;
    case S_DEMP: break;
    }
    return 0.0;
  }
  template <Score S> static constexpr bool cached_logs() {
    return S == S_ENTR || S == S_CODA_NORM;
  }

  template <Score S> double score_at(const Column &A, const Column &B, index_t i) const {
    const bool logs = cached_logs<S>();
    return score_of<S>(A.values[i], B.values[i], logs ? A.logs[i] : 0.0,
                       logs ? B.logs[i] : 0.0);
  }

  template <Weight W> double weight_sum(const Column &A) const {
    return W == W_CNST ? static_cast<double>(n) : A.sum;
  }

  // "cnst"/"prop" weights with a score of two columns: one pass over the
  // rows gives both orders, sharing the terms of the two (xlog of the sum).
  template <Weight W, Score S>
  void step_columns(index_t a, index_t b, index_t from, index_t to, Acc &acc) const {
    const Column &A = cols[a], &B = cols[b];
    double sab = acc.ab, sba = acc.ba;
    for (index_t i = from; i < to; ++i) {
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
    acc.ab = sab;
    acc.ba = sba;
  }

  template <Weight W> void finish_columns(index_t a, index_t b, const Acc &acc) {
    set(a, b, acc.ab / weight_sum<W>(cols[a]));
    set(b, a, acc.ba / weight_sum<W>(cols[b]));
  }

  // "dich" weight: only dominated rows carry weight 1; the others add a
  // signed zero, which leaves the sum as it is, unless their score is not
  // finite (0 * Inf = NaN), which only an unsafe value can produce.
  template <Score S>
  void sums_dich(index_t a, index_t from, index_t to, index_t nb, double *out) const {
    owner_sums(a, from, to, nb, out,
               [](const double *va, const double *vb, const double *la, const double *lb,
                  index_t p, index_t q) {
                 const bool logs = cached_logs<S>();
                 return score_of<S>(va[p], vb[q], logs ? la[p] : 0.0, logs ? lb[q] : 0.0);
               });
  }

  template <Score S> double dich_one(index_t a, index_t b, double s) const {
    const Column &A = cols[a], &B = cols[b];
    for (const std::vector<index_t> *rows : {&A.unsafe, &B.unsafe})
      for (index_t i : *rows)
        if (!dominates(a, i) && !std::isfinite(score_at<S>(A, B, i)))
          return std::numeric_limits<double>::quiet_NaN();
    return s / static_cast<double>(A.dominant);
  }

  template <Score S> void finish_dich(index_t a, index_t b, const Acc &acc) {
    set(a, b, dich_one<S>(a, b, acc.ab));
    if (a != b) set(b, a, dich_one<S>(b, a, acc.ba));
  }

  // "demp" score: the score is 1 on rows b dominates and 0 elsewhere.
  // "dich" counts the rows both dominate; "prop" sums a's values over the
  // rows b dominates.
  void sums_demp(index_t b, index_t from, index_t to, index_t nb, double *out) const {
    owner_sums(b, from, to, nb, out,
               [](const double *, const double *va, const double *, const double *,
                  index_t, index_t q) { return va[q]; });
  }

  template <Weight W> double demp_one(index_t a, index_t b, double s) const {
    const Column &A = cols[a], &B = cols[b];
    if (W == W_CNST) return static_cast<double>(B.dominant) / static_cast<double>(n);
    // a count: a dominates all of its own rows
    if (W == W_DICH) {
      const index_t lo = std::min(a, b), hi = std::max(a, b);
      const index_t count = a == b ? A.dominant : both[lo * size() + hi];
      return static_cast<double>(count) / static_cast<double>(A.dominant);
    }
    // "prop": w * 1 = w on dominated rows; w * 0 is a signed zero unless w
    // is not finite.
    for (index_t i : A.nonfinite)
      if (!dominates(b, i)) return std::numeric_limits<double>::quiet_NaN();
    return s / A.sum;
  }

  template <Weight W> void finish_demp(index_t a, index_t b, const Acc &acc) {
    set(a, b, demp_one<W>(a, b, acc.ab));
    if (a != b) set(b, a, demp_one<W>(b, a, acc.ba));
  }

  struct Kernel {
    Kernel(Step step, Sums sums, Finish finish)
        : step(step), sums(sums), finish(finish) {}
    Kernel(std::nullptr_t) : step(nullptr), sums(nullptr), finish(nullptr) {}
    Step step;
    Sums sums;
    Finish finish;
  };

  // "demp" with "cnst" or "dich" weights is a count: no sums over rows.
  template <Weight W, Score S> static Kernel kernel_for() {
    if (S == S_DEMP)
      return Kernel{nullptr, W == W_PROP ? &Workspace::sums_demp : nullptr,
                    &Workspace::finish_demp<W>};
    if (W == W_DICH)
      return Kernel{nullptr, &Workspace::sums_dich<S>, &Workspace::finish_dich<S>};
    return Kernel{&Workspace::step_columns<W, S>, nullptr, &Workspace::finish_columns<W>};
  }

  template <Weight W, Score S> struct KernelOf {
    static Kernel get() { return kernel_for<W, S>(); }
  };

  void pick_kernel() {
    const Kernel k = select_method<KernelOf>(weight, score);
    step = k.step;
    sums = k.sums;
    finish = k.finish;
  }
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
                     int threads, double *out, const Poll &poll) {
  Runner run(threads, poll);
  Workspace ws(w, s, P, n, k, run);
  run.progress.total = ws.first_work(true);
  ws.describe_all();
  ws.evaluate_all(true);
  for (index_t b = 0; b < k; ++b)
    for (index_t a = 0; a < k; ++a)
      out[a + b * k] = ws.at(a, b);
}

Pair best_pair(Weight w, Score s, const double *P, index_t n, index_t k, int threads) {
  const Poll none;
  Runner run(threads, none);
  Workspace ws(w, s, P, n, k, run);
  ws.describe_all();
  ws.evaluate_all(false);
  return ws.best();
}

std::vector<Pair> merge_sequence(Weight w, Score s, const double *P, index_t n, index_t k,
                                 bool product, int threads, const Poll &poll,
                                 const std::function<void(const Pair &)> &after_merge) {
  std::vector<Pair> steps;
  if (k < 2) return steps;
  Runner run(threads, poll);
  Workspace ws(w, s, P, n, k, run);
  double total = ws.first_work(false);
  for (index_t c = k - 1; c >= 2; --c)
    total += ws.merge_work(c);
  run.progress.total = total;
  ws.describe_all();
  ws.evaluate_all(false);
  for (index_t level = k;; --level) {
    const Pair p = ws.best();
    steps.push_back(p);
    if (level == 2) break;
    if (p.a < 0) throw no_comparable_pair(level);
    run.progress.merge = k - level + 1;
    ws.merge(p.a, p.b, product);
    after_merge(p);
  }
  return steps;
}

} // namespace core
} // namespace kelvra
