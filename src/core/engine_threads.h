// The thread team of one engine call: Stop (the first exception of a
// parallel region, rethrown after it), Runner (items and blocked jobs over
// the threads, the count of work done and the polls of the calling thread).
// Knows OpenMP and Progress/Poll of engine.h; nothing of weights, scores or
// columns, so that any parallel pass of the core can use it.
#ifndef KELVRA_ENGINE_THREADS_H
#define KELVRA_ENGINE_THREADS_H

#include "engine.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace kelvra {
namespace core {
namespace detail {

// The calling thread is polled after about this much of its own work: a
// millisecond or a few.
const long long poll_work = 1 << 17;

// The least work units a thread is woken for: some tens of microseconds.
const long long thread_share = 1 << 15;

// The least rows a thread takes from a blocked pass at once: a few
// microseconds.
const index_t chunk_rows = 1 << 12;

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

  int size() const { return threads; }

  // body(j) for j = 0 .. count-1, each about `work` units; each j writes
  // only its own outputs.
  template <class Body> void items(index_t count, long long work, Body body) {
    items_by(
        count, [work](index_t) { return work; }, body);
  }

  // The same with work(j) units for item j.
  template <class Work, class Body> void items_by(index_t count, Work work, Body body) {
#ifdef _OPENMP
    long long total = 0;
    for (index_t j = 0; j < count && threads > 1; ++j)
      total += work(j);
    const int t = team(count, total);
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
  // A row of a job costs about `cost` units of an elementwise pass, for the
  // size of the team only (the progress counts rows).
  template <class Job>
  void blocked(index_t jobs, index_t n, index_t block, Job job, long long cost = 1) {
#ifdef _OPENMP
    const int t =
        team(jobs, static_cast<long long>(jobs) * static_cast<long long>(n) * cost);
    if (t > 1) {
      Stop stop;
      const index_t tasks = jobs * ((n + block - 1) / block);
      // blocks of each job done
      std::unique_ptr<std::atomic<index_t>[]> passed(new std::atomic<index_t>[jobs]);
      for (index_t j = 0; j < jobs; ++j)
        passed[j].store(0, std::memory_order_relaxed);
      // tasks of a few rows are taken in runs, so that the threads do not
      // queue for the shared counters; a run's tasks wait only for tasks
      // before them, which are all taken, so none waits for ever
      const index_t per = std::max<index_t>(1, chunk_rows / std::min(n, block));
      std::atomic<index_t> next{0};
#pragma omp parallel num_threads(t)
      {
        const bool caller = on_calling_thread();
        for (index_t q0; (q0 = next.fetch_add(per, std::memory_order_relaxed)) < tasks;) {
          // once stopped, leave at once: taking the millions of tasks left of
          // a large table one by one from the shared counter would take long
          if (stop.halted()) break;
          try {
            long long rows = 0;
            for (index_t q = q0; q < std::min(tasks, q0 + per); ++q) {
              const index_t s = q / jobs, j = q % jobs;
              if (!await(passed[j], s, stop)) break;
              const index_t from = s * block, to = std::min(n, from + block);
              job(j, from, to);
              // a job of one block has no later block to wait for it
              if (to < n) passed[j].store(s + 1, std::memory_order_release);
              rows += to - from;
            }
            // a poll may throw: inside the try, as no exception may leave
            // the parallel region
            account(rows, caller);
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

  // `work` units done on the calling thread outside a parallel pass.
  void count(long long work) { account(work, true); }

  // The work done so far set to `units`: at the end of a level, whose share
  // of the total was estimated before its work was known.
  void reach(double units) {
    done.store(static_cast<long long>(units), std::memory_order_relaxed);
  }

private:
  int threads;
  const Poll &poll;
  std::atomic<long long> done{0};
  long long since = 0; // the calling thread's work since its last poll

  // No more threads than items, nor than shares of `work` worth waking a
  // thread for: a level with little work runs on fewer threads, or on the
  // calling one alone.
  int team(index_t items, long long work) const {
    const long long shares = std::max<long long>(work / thread_share, 1);
    return static_cast<int>(std::min<long long>(
        std::min<index_t>(threads, std::max<index_t>(items, 1)), shares));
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

} // namespace detail
} // namespace core
} // namespace kelvra

#endif
