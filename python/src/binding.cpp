// The Python entry points: numpy arrays and Python values in, numpy arrays
// out, the engine run with the GIL released. No logic lives here beyond
// converting, as for the R entry points.
#include "engine.h"
#include "input_checks.h"
#include "levels.h"
#include "names.h"
#include "suggest.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace py = pybind11;
using namespace kelvra::core;

namespace {

// A column-major float64 array, never copied: the Python code hands one in.
typedef py::array_t<double, py::array::f_style> Posterior;

struct Matrix {
  const double *data;
  index_t n;
  index_t k;
};

Matrix as_matrix(const Posterior &P) {
  if (P.ndim() != 2) throw std::invalid_argument("`posterior` must be a 2-D array");
  return Matrix{P.data(), index_t(P.shape(0)), index_t(P.shape(1))};
}

Weight as_weight(const std::string &w) { return weight_named(&w); }
Score as_score(const std::string &s) { return score_named(&s); }

// More threads than processors gain nothing, and a huge count makes the
// OpenMP runtime end the whole process when it cannot make them.
int thread_cap(int threads) {
  if (threads < 1)
    throw std::invalid_argument("`threads` must be a whole number of at least 1");
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(threads, std::max(processors, 8));
}

// Thrown by a poll that found a pending signal or a failed progress
// callback; the Python error stays set on the calling thread.
struct python_error {};

// The engine's poll: on the calling thread, with the GIL taken back just
// for the signal check and the progress callback (None: signals only).
Poll watcher(const py::object &progress) {
  return [progress](const Progress &p) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw python_error();
    if (progress.is_none()) return;
    try {
      progress(p.merge, p.done, p.total);
    } catch (py::error_already_set &e) {
      e.restore();
      throw python_error();
    }
  };
}

// body() without the GIL; a Python error raised by a poll is raised again.
template <class Body> void released(Body body) {
  bool failed = false;
  {
    py::gil_scoped_release nogil;
    try {
      body();
    } catch (const python_error &) {
      failed = true;
    }
  }
  if (failed) throw py::error_already_set();
}

// Raised as MemoryError.
struct out_of_memory_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Memory runs out first in the K x K table of criteria: the user is told so.
[[noreturn]] void out_of_memory(index_t k) {
  const double gib = double(k) * double(k) * sizeof(double) / 1073741824.0;
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", gib);
  const std::string ks = std::to_string(k);
  throw out_of_memory_error("not enough memory to compare " + ks + " components: their " +
                            ks + " x " + ks + " table of criteria alone takes " + text +
                            " GiB");
}

// The merge record as arrays (a, b, value).
py::tuple record(const std::vector<Pair> &steps) {
  const py::ssize_t count = py::ssize_t(steps.size());
  py::array_t<long> a(count), b(count);
  py::array_t<double> value(count);
  for (py::ssize_t j = 0; j < count; ++j) {
    a.mutable_at(j) = steps[j].a;
    b.mutable_at(j) = steps[j].b;
    value.mutable_at(j) = steps[j].value;
  }
  return py::make_tuple(a, b, value);
}

// The merge record of a hierarchy, unchecked: 0-based positions a, b and the
// criterion of every merge, a = b = -1 where no pair was comparable.
py::tuple merges(const Posterior &P, const std::string &weight, const std::string &score,
                 bool product, int threads, const py::object &progress) {
  const Matrix m = as_matrix(P);
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const int t = thread_cap(threads);
  const Poll poll = watcher(progress);
  std::vector<Pair> steps;
  released([&] {
    try {
      steps =
          merge_sequence(w, s, m.data, m.n, m.k, product, t, poll, [](const Pair &) {});
    } catch (const std::bad_alloc &) {
      out_of_memory(m.k);
    }
  });
  return record(steps);
}

// What the input checks found, for the Python code to word: positions
// 0-based in column-major order, -1 where nothing was found.
py::dict found_dict(const InputCheck &c) {
  const auto at = [](index_t p) { return p == InputCheck::none ? -1L : long(p); };
  py::dict d;
  d["nan"] = at(c.first_nan);
  d["outside"] = at(c.first_outside);
  d["infinite"] = at(c.first_infinite);
  d["rows_off"] = long(c.rows_off);
  d["first_row_off"] = at(c.first_row_off);
  d["first_row_sum"] = c.first_row_sum;
  d["zeros"] = long(c.zeros);
  return d;
}

// The input checks alone, interruptible.
py::dict check(const Posterior &P, int threads) {
  const Matrix m = as_matrix(P);
  const int t = thread_cap(threads);
  const Poll poll = watcher(py::none());
  InputCheck found;
  released([&] { found = check_posterior(m.data, m.n, m.k, t, poll); });
  return found_dict(found);
}

// The checks, then the merges when the input passes: (found, a, b, value),
// the merges None when refused. Where the engine's first pass reads every
// value of a row anyway, it checks each block of rows while in cache.
py::tuple checked_merges(const Posterior &P, const std::string &weight,
                         const std::string &score, bool product, int threads,
                         const py::object &progress) {
  const Matrix m = as_matrix(P);
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const int t = thread_cap(threads);
  const Poll poll = watcher(progress);
  const Poll interrupts = watcher(py::none());
  std::vector<Pair> steps;
  InputCheck found;
  released([&] {
    try {
      found = checked_merge(m.data, m.n, m.k, checks_inside(w, s, m.k), t, interrupts,
                            [&](RowWatcher *rows) {
                              steps = merge_sequence(
                                  w, s, m.data, m.n, m.k, product, t, poll,
                                  [](const Pair &) {}, rows);
                            });
    } catch (const std::bad_alloc &) {
      out_of_memory(m.k);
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
                             const py::object &progress) {
  const Matrix m = as_matrix(P);
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const int t = thread_cap(threads);
  const Poll poll = watcher(progress);
  py::array_t<double, py::array::f_style> out({py::ssize_t(m.k), py::ssize_t(m.k)});
  double *cells = out.mutable_data();
  released([&] {
    try {
      criterion_table(w, s, m.data, m.n, m.k, t, cells, poll);
    } catch (const std::bad_alloc &) {
      out_of_memory(m.k);
    }
  });
  return out;
}

// A merge record's positions (0-based; a negative one is in no level).
typedef py::array_t<long, py::array::c_style | py::array::forcecast> Positions;

std::vector<Join> as_joins(const Positions &first, const Positions &second) {
  if (first.ndim() != 1 || second.ndim() != 1 || first.size() != second.size())
    throw std::invalid_argument("`first` and `second` must be 1-D arrays of one length");
  std::vector<Join> out(first.size());
  for (py::ssize_t j = 0; j < first.size(); ++j)
    out[j] = Join{index_t(first.at(j)), index_t(second.at(j))};
  return out;
}

// The core's positions as an int64 array, -1 for none.
py::array_t<long> positions(const std::vector<index_t> &x) {
  py::array_t<long> out(py::ssize_t(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i)
    out.mutable_at(i) = x[i] == no_class ? -1L : long(x[i]);
  return out;
}

// A count that no negative number is.
index_t as_count(long k) { return k < 0 ? index_t(-1) : index_t(k); }

// The partitions after 0, 1, ... merges: element j has K - j clusters.
std::vector<Partition> levels(const Positions &first, const Positions &second, long K) {
  return levels_of(as_joins(first, second), as_count(K));
}

py::array_t<long> cut_at(const Positions &first, const Positions &second, long K,
                         long k) {
  return positions(cut(as_joins(first, second), as_count(K), as_count(k)));
}

py::array_t<double> merged(const Posterior &P, const Positions &first,
                           const Positions &second, long k) {
  const Matrix m = as_matrix(P);
  const std::vector<Join> joins = as_joins(first, second);
  const index_t kk = as_count(k);
  py::array_t<double, py::array::f_style> out(
      {py::ssize_t(m.n), py::ssize_t(std::min(kk, m.k))});
  merged_posterior(m.data, m.n, m.k, joins, kk, out.mutable_data());
  return out;
}

py::array_t<long> classes(const Posterior &M) {
  const Matrix m = as_matrix(M);
  return positions(classify(m.data, m.n, m.k));
}

// The elbow rule on a hierarchy's K - 1 merge criteria: (k or None, the
// step of the first criterion not finite or 0).
py::tuple elbow(const py::array_t<double, py::array::c_style | py::array::forcecast> &c,
                long K) {
  if (c.ndim() != 1 || c.size() + 1 < K)
    throw std::invalid_argument("`criterion` must hold the K - 1 merges of K components");
  const Suggestion s = suggest_elbow(c.data(), as_count(K));
  return py::make_tuple(s.k == 0 ? py::object(py::none()) : py::int_(s.k), s.first_bad);
}

} // namespace

PYBIND11_MODULE(_engine, mod) {
  mod.doc() = "kelvra's native pair engine (internal; use the kelvra package)";
  // a level without a comparable pair is a ValueError of its own class
  py::register_exception<no_comparable_pair>(mod, "NoPairError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const out_of_memory_error &x) {
      PyErr_SetString(PyExc_MemoryError, x.what());
    }
  });
  mod.def("merges", &merges, py::arg("posterior"), py::arg("weight"), py::arg("score"),
          py::arg("product"), py::arg("threads"), py::arg("progress") = py::none());
  mod.def("criteria", &criteria, py::arg("posterior"), py::arg("weight"),
          py::arg("score"), py::arg("threads"), py::arg("progress") = py::none());
  mod.def("check", &check, py::arg("posterior"), py::arg("threads"));
  mod.def("checked_merges", &checked_merges, py::arg("posterior"), py::arg("weight"),
          py::arg("score"), py::arg("product"), py::arg("threads"),
          py::arg("progress") = py::none());
  mod.def("levels", &levels, py::arg("first"), py::arg("second"), py::arg("k"));
  mod.def("cut", &cut_at, py::arg("first"), py::arg("second"), py::arg("n_components"),
          py::arg("k"));
  mod.def("merged_posterior", &merged, py::arg("posterior"), py::arg("first"),
          py::arg("second"), py::arg("k"));
  mod.def("classify", &classes, py::arg("merged"));
  mod.def("suggest_elbow", &elbow, py::arg("criterion"), py::arg("n_components"));
  mod.def("live_workspaces", &live_workspaces);
}
