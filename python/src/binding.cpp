// The Python entry points: numpy arrays and Python values in, numpy arrays
// out, the engine run with the GIL released. No logic lives here beyond
// converting, as for the R entry points. This file holds the conversions
// the topics share and the module, which registers each topic's functions.
#include "binding.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {

Matrix as_matrix(const Posterior &P) {
  if (P.ndim() != 2) throw std::invalid_argument("`posterior` must be a 2-D array");
  return Matrix{P.data(), index_t(P.shape(0)), index_t(P.shape(1))};
}

Weight as_weight(const std::string &w) { return weight_named(&w); }
Score as_score(const std::string &s) { return score_named(&s); }

int threads_to_run(int threads) {
  return thread_cap(
      int(checked_count(threads, python_count, std::to_string(threads), 1)));
}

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

[[noreturn]] void out_of_memory(index_t k, const std::bad_alloc &e) {
  throw out_of_memory_error(memory_message(k, e));
}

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
  d["subnormals"] = long(c.subnormals);
  return d;
}

std::vector<Join> as_joins(const Positions &first, const Positions &second) {
  if (first.ndim() != 1 || second.ndim() != 1 || first.size() != second.size())
    throw std::invalid_argument("`first` and `second` must be 1-D arrays of one length");
  std::vector<Join> out(first.size());
  for (py::ssize_t j = 0; j < first.size(); ++j)
    out[j] = Join{index_t(first.at(j)), index_t(second.at(j))};
  return out;
}

index_t as_count(long k) { return k < 0 ? index_t(-1) : index_t(k); }

} // namespace binding
} // namespace kelvra

using namespace kelvra::binding;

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
  register_posterior(mod);
  register_sparse(mod);
  register_gaussian(mod);
  register_levels(mod);
  register_bootstrap(mod);
  register_dip(mod);
  register_text(mod);
}
