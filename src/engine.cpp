#include "engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#ifdef __linux__
#include <sys/mman.h>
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

// Elementwise loops vectorised as written, at R's -O2 too (no reduction,
// so nothing is reassociated).
#ifdef _OPENMP
#define KELVRA_SIMD _Pragma("omp simd")
#else
#define KELVRA_SIMD
#endif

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
  // Threads take the tasks (block, job) in that order as they come free,
  // each once the job's previous block is done: no thread waits for a
  // whole block's jobs (a barrier would idle all but a few where the jobs
  // are not a multiple of the threads), and with only a few tasks in
  // flight every job reads a block while it is still in the shared cache.
  template <class Job> void blocked(index_t jobs, index_t n, index_t block, Job job) {
#ifdef _OPENMP
    const int t = team(jobs);
    if (t > 1) {
      Stop stop;
      const index_t tasks = jobs * ((n + block - 1) / block);
      // blocks of each job done
      std::unique_ptr<std::atomic<index_t>[]> passed(new std::atomic<index_t>[jobs]);
      for (index_t j = 0; j < jobs; ++j)
        passed[j].store(0, std::memory_order_relaxed);
      std::atomic<index_t> next{0};
#pragma omp parallel num_threads(t)
      {
        const bool caller = on_calling_thread();
        for (index_t q; (q = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
          const index_t s = q / jobs, j = q % jobs;
          if (!await(passed[j], s, stop)) continue;
          const index_t from = s * block, to = std::min(n, from + block);
          try {
            job(j, from, to);
            passed[j].store(s + 1, std::memory_order_release);
            account(to - from, caller);
          } catch (...) {
            stop.fail();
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

  int team(index_t items) const {
    return static_cast<int>(std::min<index_t>(threads, std::max<index_t>(items, 1)));
  }

  // Whether a job has passed s blocks before the call is stopped; the wait
  // is for a task already running, so it spins, yielding the core now and
  // then in case the thread it waits for needs it.
  static bool await(const std::atomic<index_t> &passed, index_t s, const Stop &stop) {
    for (unsigned spins = 1; passed.load(std::memory_order_acquire) < s; ++spins) {
      if (stop.halted()) return false;
      if (spins % 1024 == 0) std::this_thread::yield();
    }
    return !stop.halted();
  }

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

// Uninitialised memory for a buffer of `bytes`. A buffer of 4 MB or more
// (a column of half a million rows) asks for 2 MB pages where the system
// grants them on request: its first pass then faults once per 2 MB instead
// of once per 4 KB, and the sums' scattered reads of a column miss the TLB
// far less. The request is advice only; refused, the pages are the usual
// ones.
void *buffer_memory(std::size_t bytes) {
  void *p = nullptr;
#ifdef MADV_HUGEPAGE
  const std::size_t page = std::size_t(1) << 21;
  if (bytes >= 2 * page) {
    const std::size_t whole = (bytes + page - 1) / page * page;
    if (posix_memalign(&p, page, whole) != 0) throw std::bad_alloc();
    madvise(p, whole, MADV_HUGEPAGE);
    return p;
  }
#endif
  p = std::malloc(bytes > 0 ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

struct FreeBuffer {
  void operator()(void *p) const { std::free(p); }
};

// n values left unset: the parallel pass that fills them is also the first
// to touch their pages, so no thread zeroes them beforehand.
template <class T> class Buffer {
public:
  void resize(index_t n) {
    values.reset(static_cast<T *>(buffer_memory(n * sizeof(T))));
    length = n;
  }
  // room for n, kept from an earlier call where it suffices
  void fit(index_t n) {
    if (n > length) resize(n);
  }
  T *data() { return values.get(); }
  const T *data() const { return values.get(); }
  T operator[](index_t i) const { return values[i]; }

private:
  std::unique_ptr<T[], FreeBuffer> values;
  index_t length = 0;
};
typedef Buffer<double> Doubles;

// One cluster's column with what the formulas reuse unchanged.
struct Column {
  const double *values = nullptr;
  Doubles owned;                  // storage of a joined column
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

// What one block of rows holds at a level: the rows each cluster
// dominates and, for each row two or more dominate (in row order), the
// count of its clusters, then them. Where the pairs sum over dominated
// rows, also each cluster's rows in order, cluster after cluster from
// at[c] on (as offsets from the block's first row), with its value and
// log there.
struct Block {
  index_t from = 0;           // its first row
  std::vector<index_t> count; // k
  std::vector<index_t> their;
  std::vector<index_t> at; // k + 1
  std::vector<std::uint32_t> rows;
  std::vector<double> values, logs;
};

// The clusters of one level and the criteria of their ordered pairs.
class Workspace {
public:
  Workspace(Weight w, Score s, const double *P, index_t n, index_t k, Runner &run)
      : weight(w), score(s), n(n), cap(k), run(run), cols(k),
        table(k * k, 0.0), merged{false, 0, 0, 0, 0, nullptr, nullptr, false} {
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
    return describe_work() * k + evaluate_work(size(), diagonal, true);
  }
  double merge_work(index_t k) const {
    if (row_methods()) return evaluate_work(k, false, false);
    const double join = static_cast<double>(n);
    return join + describe_work() + static_cast<double>(n) * (k - 1);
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
    // the merged clusters' logs are replaced by the joined column's
    joined.logs = std::move(cols[a].logs);
    const double *pa = cols[a].values, *pb = cols[b].values;
    joined.values = joined.owned.data();
    // the row methods join the columns in their pass over the rows (the
    // merged columns' storage stays alive until then, in `spare`)
    if (!row_methods()) {
      double *out = joined.owned.data();
      run.items(blocks_of(pass_rows), pass_rows, [&](index_t j) {
        const index_t from = j * pass_rows, to = std::min(n, from + pass_rows);
        join_column(pa + from, pb + from, to - from, product, out + from);
      });
    }
    for (index_t c : {lo, hi})
      if (cols[c].owned.data()) spare.push_back(std::move(cols[c].owned));
    cols[lo] = std::move(joined);
    cols.erase(cols.begin() + hi);
    drop_from_table(hi);
    if (row_methods()) {
      if (with_logs()) cols[lo].logs.fit(n);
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

private:
  // The merge whose columns the next row pass joins.
  struct Merged {
    bool any;
    index_t a, b, lo, hi;
    const double *pa, *pb;
    bool product;
  };
  static constexpr std::int32_t none = -1, tied = -2;

  typedef void (Workspace::*Step)(index_t, index_t, index_t, index_t, Acc &) const;
  typedef void (Workspace::*Sums)(index_t, const Block &, double *) const;
  typedef void (Workspace::*Finish)(index_t, index_t, const Acc &);

  Weight weight;
  Score score;
  index_t n, cap;
  Runner &run;
  std::vector<Column> cols;
  std::vector<Doubles> spare; // joined columns' storage no longer in use
  std::vector<double> table;  // row-major with stride cap
  // Per row, kept from level to level: its maximum (NaN where the row
  // holds a NaN, so that no cluster dominates it), the cluster that alone
  // dominates it (or `none` or `tied`) and that cluster's log.
  Doubles row_max;
  Buffer<std::int32_t> row_owner;
  Doubles owner_log;
  Merged merged;               // the merge since the last row pass
  std::vector<index_t> both;   // k x k: rows both a and b dominate
  std::vector<Block> blocks;   // of the level's rows
  std::vector<double> per_col; // column x's sums over each owner's rows, padded
  std::vector<double> owned;   // k x k: each cluster's sums over its rows
  Step step = nullptr;         // a pair over a block of rows of two columns
  Sums sums = nullptr;         // one column with each cluster, over the rows it dominates
  Finish finish = nullptr;

  bool row_methods() const { return reads_row(weight) || reads_row(score); }
  bool with_logs() const { return score == S_ENTR || score == S_CODA_NORM; }
  index_t blocks_of(index_t rows) const { return (n + rows - 1) / rows; }

  double describe_work() const { return static_cast<double>(n) * (with_logs() ? 2 : 1); }
  // per row of a row pass after a merge
  index_t rows_work() const { return with_logs() ? 6 : 5; }
  double evaluate_work(index_t k, bool diagonal, bool first) const {
    const double kk = static_cast<double>(k), pairs = kk * (kk + (diagonal ? 1 : -1)) / 2;
    if (!row_methods()) return pairs * n;
    // the row pass (all columns at the first level; after a merge the
    // join, its logs and the rows), then every cluster with each cluster,
    // itself too, over its own rows (and after a merge, the joined
    // column's pass beside them)
    const double owned = sums ? (kk + (first ? 0 : 1)) * n : 0.0;
    return (first ? 2 * kk : rows_work()) * n + owned;
  }

  void set(index_t a, index_t b, double v) { table[a * cap + b] = v; }

  // Rows per block: as many as keep the columns of every pair in cache.
  index_t block_rows() const {
    const double bytes = 8.0 * (with_logs() ? 2 : 1) * std::max<index_t>(size(), 1);
    const index_t rows = static_cast<index_t>(shared_cache_bytes / bytes);
    return std::max<index_t>(512, std::min<index_t>(rows, 1 << 16));
  }

  // The pairs' criteria; a merge's joined column, where given, is scanned
  // as one more job beside the pairs (every pair has a "cnst" or "prop"
  // weight there).
  void evaluate(const std::vector<std::pair<index_t, index_t>> &jobs,
                Column *joined = nullptr) {
    if (jobs.empty() && !joined) return;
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
      const index_t count = jobs.size() + (joined ? 1 : 0);
      run.blocked(count, n, block_rows(), [&](index_t j, index_t from, index_t to) {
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
  Doubles take_storage(index_t a, index_t b) {
    if (cols[a].owned.data()) return std::move(cols[a].owned);
    if (cols[b].owned.data()) return std::move(cols[b].owned);
    Doubles d;
    if (spare.empty()) {
      d.resize(n);
    } else {
      d = std::move(spare.back());
      spare.pop_back();
    }
    return d;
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
    logs_of(which);
    run.items(which.size(), n, [&](index_t j) { scan(cols[which[j]]); });
  }

  void logs_of(const std::vector<index_t> &which) {
    if (with_logs()) {
      for (index_t c : which)
        cols[c].logs.fit(n);
      const index_t nb = blocks_of(pass_rows);
      run.items(which.size() * nb, pass_rows, [&](index_t j) {
        const index_t from = (j % nb) * pass_rows, to = std::min(n, from + pass_rows);
        column_logs(cols[which[j / nb]], from, to);
      });
    }
  }

  void column_logs(Column &col, index_t from, index_t to) const {
    const double *v = col.values;
    double *l = col.logs.data();
    if (score == S_ENTR)
      for (index_t i = from; i < to; ++i)
        l[i] = xlog(v[i]);
    else
      for (index_t i = from; i < to; ++i)
        l[i] = std::log(v[i]);
  }

  // Rows [from, to) of that pass, carried on from the rows before; from 0
  // starts it anew.
  void scan(Column &col) const { scan(col, 0, n); }
  void scan(Column &col, index_t from, index_t to) const {
    const double *v = col.values;
    if (from == 0) {
      col.sum = 0.0;
      col.unsafe.clear();
      col.nonfinite.clear();
    }
    if (weight == W_PROP) {
      double s = col.sum;
      for (index_t i = from; i < to; ++i)
        s = s + v[i];
      col.sum = s;
    }
    if (weight == W_DICH && score != S_DEMP)
      for (index_t i = from; i < to; ++i)
        if (!safe(score, v[i])) col.unsafe.push_back(i);
    if (weight == W_PROP && score == S_DEMP)
      for (index_t i = from; i < to; ++i)
        if (!std::isfinite(v[i])) col.nonfinite.push_back(i);
  }

  bool owner_reads_value() const {
    return sums && weight == W_DICH && score != S_CODA_NORM && score != S_PROP;
  }
  bool owner_reads_log() const { return sums && with_logs(); }

  // Rows of one block of the row pass: its rows of every column (and
  // their logs) take no more than a few times a core's own cache, read
  // once; enough blocks for every thread.
  index_t scan_rows() const {
    const double row_bytes = 8.0 * std::max<index_t>(size(), 1) * (with_logs() ? 2 : 1);
    const index_t rows = static_cast<index_t>(4.0 * core_cache_bytes / row_bytes);
    return std::max<index_t>(256, std::min<index_t>(rows, 8192));
  }

  // Each row's maximum and owner, the rows each cluster dominates and,
  // where the pairs sum over those, the sums. At the first level from all
  // columns; after a merge from the joined column alone wherever that
  // decides (a row owned by neither merged cluster keeps its owner unless
  // the joined value reaches its maximum), so that a level reads N values
  // and not N x k. Each block of rows is joined, read and listed by one
  // thread in one go.
  void prepare_rows() {
    const index_t k = size(), rows = scan_rows(), nb = k == 0 ? 0 : blocks_of(rows);
    if (!merged.any) {
      row_max.fit(n);
      row_owner.fit(n);
      if (owner_reads_log()) owner_log.fit(n);
    }
    blocks.resize(nb);
    const bool after_merge = merged.any;
    const long long work = (after_merge ? rows_work() : 2 * k) * rows;
    run.items(nb, work, [&](index_t j) {
      const index_t from = j * rows, to = std::min(n, from + rows);
      if (after_merge) {
        Column &lo = cols[merged.lo];
        join_column(merged.pa + from, merged.pb + from, to - from, merged.product,
                    lo.owned.data() + from);
        if (with_logs()) column_logs(lo, from, to);
        update_rows(from, to);
      } else {
        scan_block(from, to);
      }
      blocks[j].from = from;
      tally(from, to, blocks[j]);
      if (sums) list_block(from, to, blocks[j]);
    });
    merged.any = true;
    for (index_t c = 0; c < k; ++c) {
      cols[c].dominant = 0;
      for (index_t j = 0; j < nb; ++j)
        cols[c].dominant += blocks[j].count[c];
    }
    // the joined column's pass in row order: beside the sums, as one more
    // job, where the pairs have them
    if (sums)
      sum_columns(rows, after_merge);
    else if (after_merge)
      scan(cols[merged.lo]);
  }

  // Rows [from, to) of the first level, in one pass over the columns,
  // branch-free: a row's maximum and owner follow each column in turn.
  void scan_block(index_t from, index_t to) {
    double *__restrict mx = row_max.data();
    std::int32_t *__restrict own = row_owner.data();
    std::copy(cols[0].values + from, cols[0].values + to, mx + from);
    std::fill(own + from, own + to, 0);
    for (index_t c = 1; c < size(); ++c) {
      const double *__restrict v = cols[c].values;
      const std::int32_t cc = static_cast<std::int32_t>(c);
      KELVRA_SIMD
      for (index_t i = from; i < to; ++i) {
        own[i] = next_owner(v[i], mx[i], own[i], cc);
        mx[i] = larger(v[i], mx[i]);
      }
    }
    KELVRA_SIMD
    for (index_t i = from; i < to; ++i)
      own[i] = mx[i] != mx[i] ? none : own[i];
    if (owner_reads_log())
      for (index_t i = from; i < to; ++i)
        if (own[i] >= 0) owner_log.data()[i] = cols[own[i]].logs[i];
  }

  // The first of a row's largest values, or NaN once the row has held one.
  static double larger(double v, double m) { return v > m || v != v ? v : m; }
  // A row's owner once column c, of value v, is read after a maximum m:
  // c alone above m, another owner besides at m. A NaN is dealt with at
  // the end (the row is nobody's).
  static std::int32_t next_owner(double v, double m, std::int32_t owner, std::int32_t c) {
    return v > m ? c : v == m ? tied : owner;
  }

  // Rows [from, to) after the merge of a and b into lo (hi gone): a row's
  // maximum is the old one or the joined value unless a merged cluster held
  // it and the joined value is below it, or the row was tied; those rows
  // are read again whole. A NaN in the row stays (the joined value of a NaN
  // is NaN); a new one makes the row nobody's.
  void update_rows(index_t from, index_t to) {
    double *__restrict mx = row_max.data();
    std::int32_t *__restrict own = row_owner.data();
    double *__restrict ol = owner_log.data();
    const double *__restrict joined = cols[merged.lo].values;
    const double *__restrict joined_logs = cols[merged.lo].logs.data();
    const bool logs = owner_reads_log();
    const std::int32_t a = std::int32_t(merged.a), b = std::int32_t(merged.b),
                       lo = std::int32_t(merged.lo), hi = std::int32_t(merged.hi);
    for (index_t i = from; i < to; ++i) {
      const double m = mx[i], j = joined[i];
      const std::int32_t l = own[i];
      if (m != m) continue;
      if (j != j) {
        mx[i] = j;
        own[i] = none;
        continue;
      }
      const bool was_merged = l == a || l == b;
      if (j > m || (j == m && was_merged)) {
        mx[i] = j;
        own[i] = lo;
        if (logs) ol[i] = joined_logs[i];
      } else if (l >= 0 && !was_merged) {
        own[i] = j == m ? tied : l - (l > hi);
      } else {
        settle_row(i);
      }
    }
  }

  // Row i from all its values, as the first level finds it.
  void settle_row(index_t i) {
    double m = cols[0].values[i];
    std::int32_t o = 0;
    for (index_t c = 1; c < size(); ++c) {
      const double v = cols[c].values[i];
      o = next_owner(v, m, o, static_cast<std::int32_t>(c));
      m = larger(v, m);
    }
    if (m != m) o = none;
    row_max.data()[i] = m;
    row_owner.data()[i] = o;
    if (o >= 0 && owner_reads_log()) owner_log.data()[i] = cols[o].logs[i];
  }

  // The block's count of rows each cluster dominates and its tied rows
  // with their clusters. Four counts per cluster, so that no count waits
  // for the one before.
  void tally(index_t from, index_t to, Block &b) const {
    const index_t k = size();
    std::vector<index_t> four(4 * k, 0);
    const std::int32_t *own = row_owner.data();
    b.their.clear();
    for (index_t i = from; i < to; ++i) {
      const std::int32_t o = own[i];
      if (o >= 0) {
        ++four[(i & 3) * k + o];
      } else if (o == tied) {
        const index_t at = b.their.size();
        b.their.push_back(0);
        for (index_t c = 0; c < k; ++c)
          if (dominates(c, i)) b.their.push_back(c);
        b.their[at] = b.their.size() - at - 1;
        for (index_t q = at + 1; q < b.their.size(); ++q)
          ++four[b.their[q]];
      }
    }
    b.count.assign(k, 0);
    for (index_t c = 0; c < k; ++c)
      b.count[c] = four[c] + four[k + c] + four[2 * k + c] + four[3 * k + c];
  }

  // Blocks of rows in one stripe of the sums: a column's values (and
  // logs) over a stripe stay in a core's own cache.
  index_t stripe_blocks(index_t rows) const {
    return std::max<index_t>(1, static_cast<index_t>(core_cache_bytes / (16.0 * rows)));
  }

  // The block's lists: each cluster's rows in order, a tied row under each
  // of its clusters with that cluster's value and log.
  void list_block(index_t from, index_t to, Block &b) const {
    const index_t k = size();
    b.at.resize(k + 1);
    b.at[0] = 0;
    for (index_t c = 0; c < k; ++c)
      b.at[c + 1] = b.at[c] + b.count[c];
    const bool values = owner_reads_value(), logs = owner_reads_log();
    b.rows.resize(b.at[k]);
    if (values) b.values.resize(b.at[k]);
    if (logs) b.logs.resize(b.at[k]);
    std::vector<index_t> next(b.at.begin(), b.at.end() - 1);
    const std::int32_t *__restrict own = row_owner.data();
    const double *__restrict mx = row_max.data(), *__restrict ol = owner_log.data();
    std::uint32_t *__restrict lr = b.rows.data();
    double *__restrict lv = b.values.data(), *__restrict ll = b.logs.data();
    for (index_t i = from, t = 0; i < to; ++i) {
      const std::int32_t o = own[i];
      const std::uint32_t r = static_cast<std::uint32_t>(i - from);
      if (o >= 0) {
        const index_t p = next[o]++;
        lr[p] = r;
        if (values) lv[p] = mx[i];
        if (logs) ll[p] = ol[i];
      } else if (o == tied) {
        for (index_t q = t + 1; q <= t + b.their[t]; ++q) {
          const Column &c = cols[b.their[q]];
          const index_t p = next[b.their[q]]++;
          lr[p] = r;
          if (values) lv[p] = c.values[i];
          if (logs) ll[p] = c.logs[i];
        }
        t += b.their[t] + 1;
      }
    }
  }

  // owned[o * k + x], for every cluster o and column x (x = o too): the
  // sum over the rows o dominates of their terms. Each column is a job over
  // stripes of blocks in order, so every sum runs in row order; a column's
  // sums are kept apart from the others' (padded to a cache line). After a
  // merge, the joined column's own pass is one job more.
  void sum_columns(index_t rows, bool joined) {
    const index_t k = size(), pad = (k + 7) / 8 * 8;
    per_col.assign(k * pad, 0.0);
    run.blocked(k + joined, n, rows * stripe_blocks(rows),
                [&](index_t x, index_t from, index_t to) {
                  if (x == k)
                    scan(cols[merged.lo], from, to);
                  else
                    for (index_t j = from / rows; j * rows < to; ++j)
                      (this->*sums)(x, blocks[j], per_col.data() + x * pad);
                });
    owned.resize(k * k);
    for (index_t o = 0; o < k; ++o)
      for (index_t x = 0; x < k; ++x)
        owned[o * k + x] = per_col[x * pad + o];
  }

  // acc[o] for every cluster o: acc[o] plus, in row order, the terms of
  // the rows o dominates in block b, term(the lists' values, x's column,
  // the lists' logs, x's logs, p, row), p the row's place in the lists
  // and the row counted from the block's first. Four clusters' sums run
  // side by side, so that their additions overlap instead of waiting one
  // for another.
  template <class Term>
  void column_sums(index_t x, const Block &b, double *acc, Term term) const {
    const index_t k = size();
    const double *vx = cols[x].values + b.from, *lx = cols[x].logs.data();
    if (lx) lx += b.from;
    const double *vl = b.values.data(), *ll = b.logs.data();
    const std::uint32_t *r = b.rows.data();
    const index_t *at = b.at.data();
    const auto tail = [&](index_t p, index_t end, double sum) {
      for (; p < end; ++p)
        sum = term(vl, vx, ll, lx, p, r[p]) + sum;
      return sum;
    };
    index_t o = 0;
    for (; o + 4 <= k; o += 4) {
      const index_t f0 = at[o], f1 = at[o + 1], f2 = at[o + 2], f3 = at[o + 3];
      const index_t m =
          std::min(std::min(f1 - f0, f2 - f1), std::min(f3 - f2, at[o + 4] - f3));
      double s0 = acc[o], s1 = acc[o + 1], s2 = acc[o + 2], s3 = acc[o + 3];
      for (index_t q = 0; q < m; ++q) {
        s0 = term(vl, vx, ll, lx, f0 + q, r[f0 + q]) + s0;
        s1 = term(vl, vx, ll, lx, f1 + q, r[f1 + q]) + s1;
        s2 = term(vl, vx, ll, lx, f2 + q, r[f2 + q]) + s2;
        s3 = term(vl, vx, ll, lx, f3 + q, r[f3 + q]) + s3;
      }
      acc[o] = tail(f0 + m, f1, s0);
      acc[o + 1] = tail(f1 + m, f2, s1);
      acc[o + 2] = tail(f2 + m, f3, s2);
      acc[o + 3] = tail(f3 + m, at[o + 4], s3);
    }
    for (; o < k; ++o)
      acc[o] = tail(at[o], at[o + 1], acc[o]);
  }

  // For "dich" with "demp": the rows two clusters both dominate, from the
  // clusters of the tied rows.
  void count_both() {
    const index_t k = size();
    both.assign(k * k, 0);
    for (const Block &b : blocks)
      for (index_t at = 0; at < b.their.size(); at += b.their[at] + 1) {
        const index_t *c = &b.their[at + 1], m = b.their[at];
        for (index_t x = 0; x < m; ++x)
          for (index_t y = x + 1; y < m; ++y)
            ++both[c[x] * k + c[y]];
      }
  }

  // The early-exit dominance test, from the row maximum: no NaN in the row
  // and a value not below any other.
  bool dominates(index_t c, index_t i) const { return cols[c].values[i] >= row_max[i]; }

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
  template <Score S> void sums_dich(index_t x, const Block &b, double *acc) const {
    column_sums(x, b, acc,
                [](const double *va, const double *vb, const double *la, const double *lb,
                   index_t p, index_t i) {
                  const bool values = S != S_CODA_NORM && S != S_PROP;
                  const bool logs = cached_logs<S>();
                  return score_of<S>(values ? va[p] : 0.0, vb[i], logs ? la[p] : 0.0,
                                     logs ? lb[i] : 0.0);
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
  void sums_demp(index_t x, const Block &b, double *acc) const {
    column_sums(x, b, acc,
                [](const double *, const double *vx, const double *, const double *,
                   index_t, index_t i) { return vx[i]; });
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
