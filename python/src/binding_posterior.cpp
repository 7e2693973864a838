// The posterior engine's entry points: the merges, the criteria table, the
// input checks and the thread counts.
#include "binding.h"

#include "engine.h"
#include "exact_sum.h"
#include "input_checks.h"
#include "log_posterior.h"
#include "threads.h"
#include "zeros.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {
namespace {

// A log posterior beside P: None for none, else an array of P's shape,
// held in `hold` while the engine reads it.
const double *as_logs(const py::object &logs, const Matrix &P, Posterior &hold) {
  if (logs.is_none()) return nullptr;
  hold = logs.cast<Posterior>();
  if (hold.ndim() != 2 || index_t(hold.shape(0)) != P.n || index_t(hold.shape(1)) != P.k)
    throw std::invalid_argument("the log posterior must have the posterior's shape");
  return hold.data();
}

// Observation weights beside P: None for none, else one float64 per row
// (their values checked by the Python code), held in `hold`.
const double *as_weights(const py::object &weights, const Matrix &P, Weights &hold) {
  if (weights.is_none()) return nullptr;
  hold = weights.cast<Weights>();
  if (hold.ndim() != 1 || index_t(hold.shape(0)) != P.n)
    throw std::invalid_argument(
        "the weights must have one value per row of the posterior");
  return hold.data();
}

// A `threads` argument checked by the core's rule: `value` as a double (NaN
// for what is not a number), `shown` the value as Python writes it.
long long checked_threads(double value, const std::string &shown, int processors) {
  return (long long)checked_count(value, python_count, shown, processors);
}

// The default count and the sentence that says where it comes from.
py::tuple default_count(int processors) {
  const ThreadCount c = kelvra::core::default_threads(
      nullptr, python_count,
      CountRule{"KELVRA_NUM_THREADS", std::numeric_limits<double>::infinity(), false},
      processors, {});
  return py::make_tuple(c.n, c.message);
}

// What the posterior engine's calls convert from Python: the matrix, its
// log posterior and observation weights (each nullptr when not given, with
// the copies they may need held here), the methods, threads and progress.
struct EngineArgs {
  EngineArgs(const Posterior &P, const std::string &weight, const std::string &score,
             int threads, const py::object &progress, const py::object &logs,
             const py::object &weights)
      : m(as_matrix(P)), L(as_logs(logs, m, held_logs)),
        u(as_weights(weights, m, held_weights)), w(as_weight(weight)), s(as_score(score)),
        t(threads_to_run(threads)), poll(watcher(progress)) {}
  Posterior held_logs;
  Weights held_weights;
  const Matrix m;
  const double *L;
  const double *u;
  const Weight w;
  const Score s;
  const int t;
  const Poll poll;
};

// The merge record of a hierarchy, unchecked: 0-based positions a, b and the
// criterion of every merge, a = b = -1 where no pair was comparable.
py::tuple merges(const Posterior &P, const std::string &weight, const std::string &score,
                 bool product, int threads, const py::object &progress,
                 const py::object &weights) {
  const EngineArgs a(P, weight, score, threads, progress, py::none(), weights);
  std::vector<Pair> steps;
  released([&] {
    try {
      steps = merge_sequence(
          a.w, a.s, a.m.data, a.m.n, a.m.k, product, a.t, a.poll, [](const Pair &) {},
          nullptr, nullptr, a.u);
    } catch (const std::bad_alloc &e) {
      out_of_memory(a.m.k, e);
    }
  });
  return record(steps);
}

// The input checks alone, interruptible.
py::dict check(const Posterior &P, int threads) {
  const Matrix m = as_matrix(P);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(py::none());
  InputCheck found;
  released([&] { found = check_posterior(m.data, m.n, m.k, t, poll); });
  return found_dict(found);
}

// The 0-based columns whose mass is below min_mass.
std::vector<long> light(const Posterior &P, double min_mass) {
  const Matrix m = as_matrix(P);
  std::vector<long> out;
  for (index_t j : light_columns(m.data, m.n, m.k, min_mass))
    out.push_back(long(j));
  return out;
}

// The checks, then the merges when the input passes: (found, a, b, value),
// the merges None when refused. Where the engine's first pass reads every
// value of a row anyway, it checks each block of rows while in cache.
py::tuple checked_merges(const Posterior &P, const std::string &weight,
                         const std::string &score, bool product, int threads,
                         const py::object &progress, const py::object &logs,
                         const py::object &weights) {
  const EngineArgs a(P, weight, score, threads, progress, logs, weights);
  const Matrix &m = a.m;
  const Poll interrupts = watcher(py::none());
  std::vector<Pair> steps;
  InputCheck found;
  released([&] {
    try {
      found = checked_merge(m.data, m.n, m.k, checks_inside(a.w, a.s, m.k), a.t,
                            interrupts, [&](RowWatcher *rows) {
                              steps = merge_sequence(
                                  a.w, a.s, m.data, m.n, m.k, product, a.t, a.poll,
                                  [](const Pair &) {}, rows, a.L, a.u);
                            });
    } catch (const std::bad_alloc &e) {
      out_of_memory(m.k, e);
    }
  });
  if (refused(found))
    return py::make_tuple(found_dict(found), py::none(), py::none(), py::none());
  const py::tuple merged = record(steps);
  return py::make_tuple(found_dict(found), merged[0], merged[1], merged[2]);
}

// The k x k criteria, diagonal included, as a column-major array.
py::array_t<double> criteria(const Posterior &P, const std::string &weight,
                             const std::string &score, int threads,
                             const py::object &progress, const py::object &logs,
                             const py::object &weights) {
  const EngineArgs a(P, weight, score, threads, progress, logs, weights);
  const Matrix &m = a.m;
  require_table(m.k, "posterior");
  py::array_t<double, py::array::f_style> out;
  try {
    out = py::array_t<double, py::array::f_style>({py::ssize_t(m.k), py::ssize_t(m.k)});
  } catch (py::error_already_set &e) {
    // numpy's own words would not say what the table is for
    if (!e.matches(PyExc_MemoryError)) throw;
    const double k = double(m.k);
    out_of_memory(m.k, kelvra::core::out_of_memory(kelvra::core::out_of_memory::TABLE,
                                                   m.k, k * k * sizeof(double)));
  }
  double *cells = out.mutable_data();
  released([&] {
    try {
      criterion_table(a.w, a.s, m.data, m.n, m.k, a.t, cells, a.poll, a.L, a.u);
    } catch (const std::bad_alloc &e) {
      out_of_memory(m.k, e);
    }
  });
  return out;
}

// The checks of a log posterior: 0-based column-major positions, -1 for none.
py::dict check_logs(const Posterior &L, int threads) {
  const Matrix m = as_matrix(L);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(py::none());
  LogCheck c;
  released([&] { c = check_log_posterior(m.data, m.n, m.k, t, poll); });
  const auto at = [](index_t p) { return p == LogCheck::none ? -1L : long(p); };
  py::dict d;
  d["nan"] = at(c.first_nan);
  d["positive"] = at(c.first_positive);
  d["row_off"] = at(c.first_row_off);
  d["row_sum"] = c.first_row_sum;
  return d;
}

// A new array: the posterior with its zeros and subnormal values replaced,
// by `delta` or (None) the default.
py::array_t<double> zeros_replaced(const Posterior &P, const py::object &delta) {
  const Matrix m = as_matrix(P);
  const Naming &name = python_naming;
  py::array_t<double, py::array::f_style> out({py::ssize_t(m.n), py::ssize_t(m.k)});
  double *values = out.mutable_data();
  std::copy(m.data, m.data + m.n * m.k, values);
  const double d =
      delta.is_none() ? default_delta(values, m.n, m.k, name) : delta.cast<double>();
  replace_zeros(values, m.n, m.k, d, name);
  return out;
}

// The correctly rounded sum of blocks of terms, each block in its own
// accumulator and the accumulators merged in the order given.
double exact_sum(
    const std::vector<py::array_t<double, py::array::c_style | py::array::forcecast>>
        &blocks) {
  kelvra::core::ExactSum total;
  for (const auto &block : blocks) {
    kelvra::core::ExactSum part;
    const double *x = block.data();
    for (py::ssize_t i = 0; i < block.size(); ++i)
      part.add(x[i]);
    total.merge(part);
  }
  return total.value();
}

} // namespace

void register_posterior(py::module_ &m) {
  m.def("merges", &merges, py::arg("posterior"), py::arg("weight"), py::arg("score"),
        py::arg("product"), py::arg("threads"), py::arg("progress") = py::none(),
        py::arg("weights") = py::none());
  m.def("criteria", &criteria, py::arg("posterior"), py::arg("weight"), py::arg("score"),
        py::arg("threads"), py::arg("progress") = py::none(),
        py::arg("logs") = py::none(), py::arg("weights") = py::none());
  m.def("check", &check, py::arg("posterior"), py::arg("threads"));
  m.def("checked_merges", &checked_merges, py::arg("posterior"), py::arg("weight"),
        py::arg("score"), py::arg("product"), py::arg("threads"),
        py::arg("progress") = py::none(), py::arg("logs") = py::none(),
        py::arg("weights") = py::none());
  m.def("check_log_posterior", &check_logs, py::arg("logs"), py::arg("threads"));
  m.def("replace_zeros", &zeros_replaced, py::arg("posterior"), py::arg("delta"));
  m.def("light_columns", &light, py::arg("posterior"), py::arg("min_mass"));
  m.def("live_workspaces", &live_workspaces);
  m.def("exact_sum", &exact_sum, py::arg("blocks"));
  m.def("checked_threads", &checked_threads, py::arg("value"), py::arg("shown"),
        py::arg("processors"));
  m.def("default_threads", &default_count, py::arg("processors"));
}

} // namespace binding
} // namespace kelvra
