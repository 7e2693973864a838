// What the Python entry points share: the arrays they take, the conversions
// of a posterior and of names, the thread count, the engine's poll and the
// merge record. Each topic's file registers its functions on the module.
#ifndef KELVRA_BINDING_H
#define KELVRA_BINDING_H

#include "engine.h"
#include "input_checks.h"
#include "levels.h"
#include "names.h"
#include "naming.h"
#include "threads.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace kelvra {
namespace binding {

using kelvra::core::index_t;

// A column-major, aligned float64 array in native byte order. The Python
// code hands one in, taken as it is; anything else is copied once into
// such storage (pybind11 passes the flags to numpy's conversion).
typedef py::array_t<double, py::array::f_style | py::detail::npy_api::NPY_ARRAY_ALIGNED_>
    Posterior;
// Observation weights: a 1-D float64 array, copied once where it is not one.
typedef py::array_t<double, py::array::c_style | py::array::forcecast> Weights;

struct Matrix {
  const double *data;
  index_t n;
  index_t k;
};

Matrix as_matrix(const Posterior &P);

kelvra::core::Weight as_weight(const std::string &w);
kelvra::core::Score as_score(const std::string &s);

// What a count given in Python must be: -1 stands for every logical
// processor, as scikit-learn's n_jobs; Python's integers have no upper
// bound, and a huge count is capped as any count past the processors is.
inline const kelvra::core::CountRule python_count{
    "threads", std::numeric_limits<double>::infinity(), true};

// How Python numbers rows, components, clusters and merges in the core's
// messages: from 0.
inline const kelvra::core::Naming python_naming{"posterior", 0};

// A count the Python code checked, as the engine runs it (the core's cap).
int threads_to_run(int threads);

// Thrown by a poll that found a pending signal or a failed progress
// callback; the Python error stays set on the calling thread.
struct python_error {};

// The engine's poll: on the calling thread, with the GIL taken back just
// for the signal check and the progress callback (None: signals only).
kelvra::core::Poll watcher(const py::object &progress);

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

// Raised as MemoryError, with the core's text for what did not fit.
struct out_of_memory_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void out_of_memory(index_t k, const std::bad_alloc &e);

// The merge record as arrays (a, b, value).
py::tuple record(const std::vector<kelvra::core::Pair> &steps);

// What the input checks found, for the Python code to word: positions
// 0-based in column-major order, -1 where nothing was found.
py::dict found_dict(const kelvra::core::InputCheck &c);

// A merge record's positions (0-based; a negative one is in no level).
typedef py::array_t<long, py::array::c_style | py::array::forcecast> Positions;

std::vector<kelvra::core::Join> as_joins(const Positions &first, const Positions &second);

// A count that no negative number is.
index_t as_count(long k);

typedef py::array_t<double, py::array::c_style | py::array::forcecast> Doubles;

void register_posterior(py::module_ &m);
void register_sparse(py::module_ &m);
void register_gaussian(py::module_ &m);
void register_levels(py::module_ &m);
void register_bootstrap(py::module_ &m);
void register_dip(py::module_ &m);
void register_text(py::module_ &m);

} // namespace binding
} // namespace kelvra

#endif
