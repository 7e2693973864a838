// The Python entry points: numpy arrays and Python values in, numpy arrays
// out, the engine run with the GIL released. No logic lives here beyond
// converting, as for the R entry points.
#include "bootstrap.h"
#include "dip.h"
#include "dip_rules.h"
#include "engine.h"
#include "exact_sum.h"
#include "gaussian.h"
#include "gaussian_input.h"
#include "input_checks.h"
#include "levels.h"
#include "log_posterior.h"
#include "merge_table.h"
#include "names.h"
#include "prediction.h"
#include "rule_cutoffs.h"
#include "sparse_engine.h"
#include "sparsify.h"
#include "suggest.h"
#include "text.h"
#include "threads.h"
#include "zeros.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;
using namespace kelvra::core;
namespace gauss = kelvra::gauss;

namespace {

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

Matrix as_matrix(const Posterior &P) {
  if (P.ndim() != 2) throw std::invalid_argument("`posterior` must be a 2-D array");
  return Matrix{P.data(), index_t(P.shape(0)), index_t(P.shape(1))};
}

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

Weight as_weight(const std::string &w) { return weight_named(&w); }
Score as_score(const std::string &s) { return score_named(&s); }

// What a count given in Python must be: -1 stands for every logical
// processor, as scikit-learn's n_jobs; Python's integers have no upper
// bound, and a huge count is capped as any count past the processors is.
const CountRule python_count{"threads", std::numeric_limits<double>::infinity(), true};

// How Python numbers rows, components, clusters and merges in the core's
// messages: from 0.
const Naming python_naming{"posterior", 0};

// A count the Python code checked, as the engine runs it (the core's cap).
int threads_to_run(int threads) {
  return thread_cap(
      int(checked_count(threads, python_count, std::to_string(threads), 1)));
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

// Raised as MemoryError, with the core's text for what did not fit.
struct out_of_memory_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void out_of_memory(index_t k, const std::bad_alloc &e) {
  throw out_of_memory_error(memory_message(k, e));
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
                 bool product, int threads, const py::object &progress,
                 const py::object &weights) {
  const Matrix m = as_matrix(P);
  Weights held_weights;
  const double *u = as_weights(weights, m, held_weights);
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(progress);
  std::vector<Pair> steps;
  released([&] {
    try {
      steps = merge_sequence(
          w, s, m.data, m.n, m.k, product, t, poll, [](const Pair &) {}, nullptr, nullptr,
          u);
    } catch (const std::bad_alloc &e) {
      out_of_memory(m.k, e);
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
  d["subnormals"] = long(c.subnormals);
  return d;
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
  const Matrix m = as_matrix(P);
  Posterior held;
  const double *L = as_logs(logs, m, held);
  Weights held_weights;
  const double *u = as_weights(weights, m, held_weights);
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const int t = threads_to_run(threads);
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
                                  [](const Pair &) {}, rows, L, u);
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
  const Matrix m = as_matrix(P);
  Posterior held;
  const double *L = as_logs(logs, m, held);
  Weights held_weights;
  const double *u = as_weights(weights, m, held_weights);
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(progress);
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
      criterion_table(w, s, m.data, m.n, m.k, t, cells, poll, L, u);
    } catch (const std::bad_alloc &e) {
      out_of_memory(m.k, e);
    }
  });
  return out;
}

// A scipy.sparse matrix in canonical compressed sparse columns, read in
// place: its indptr and indices of one integer type (32 or 64 bits).
template <class I>
SparseColumns<I> as_sparse(const py::array &indptr, const py::array &indices,
                           const py::array_t<double> &data, index_t n, index_t k) {
  if (indptr.ndim() != 1 || indices.ndim() != 1 || data.ndim() != 1 ||
      index_t(indptr.size()) != k + 1 || indices.size() != data.size() ||
      !(indptr.flags() & py::array::c_style) || !(indices.flags() & py::array::c_style) ||
      !(data.flags() & py::array::c_style))
    throw std::invalid_argument("the sparse posterior's arrays do not agree");
  const I *starts = static_cast<const I *>(indptr.data());
  if (index_t(starts[k]) != index_t(data.size()))
    throw std::invalid_argument("the sparse posterior's arrays do not agree");
  return SparseColumns<I>{n, k, starts, static_cast<const I *>(indices.data()),
                          data.data()};
}

// The checks of a sparse posterior, then the merges (mode "sum" or
// "product") or the k x k criteria ("matrix") when they pass: (found, first
// negative position or -1, result), the result None when refused.
template <class I>
py::tuple sparse_run(const SparseColumns<I> &P, const std::string &weight,
                     const std::string &score, const std::string &mode,
                     const py::object &progress) {
  const Weight w = as_weight(weight);
  const Score s = as_score(score);
  const bool matrix = mode == "matrix", product = mode == "product";
  if (matrix) require_table(P.k, "posterior");
  const Poll poll = watcher(progress);
  SparseCheck found;
  std::vector<Pair> steps;
  std::vector<double> cells;
  released([&] {
    try {
      found = check_sparse(P);
      if (refused(found)) return;
      if (matrix) {
        cells.resize(P.k * P.k);
        sparse_criterion_table(w, s, P, cells.data(), poll);
      } else {
        steps = sparse_merge_sequence(w, s, P, product, poll, [](const Pair &) {});
      }
    } catch (const std::bad_alloc &e) {
      out_of_memory(P.k, e);
    }
  });
  const long negative =
      found.first_negative == InputCheck::none ? -1L : long(found.first_negative);
  if (refused(found))
    return py::make_tuple(found_dict(found.found), negative, py::none());
  if (!matrix) return py::make_tuple(found_dict(found.found), negative, record(steps));
  py::array_t<double, py::array::f_style> out({py::ssize_t(P.k), py::ssize_t(P.k)});
  std::copy(cells.begin(), cells.end(), out.mutable_data());
  return py::make_tuple(found_dict(found.found), negative, out);
}

py::tuple sparse_engine(const py::array &indptr, const py::array &indices,
                        const py::array_t<double> &data, index_t n, index_t k,
                        const std::string &weight, const std::string &score,
                        const std::string &mode, const py::object &progress) {
  if (!indptr.dtype().is(indices.dtype()))
    throw std::invalid_argument(
        "the sparse posterior's indptr and indices must share a dtype");
  if (indices.dtype().is(py::dtype::of<std::int32_t>()))
    return sparse_run(as_sparse<std::int32_t>(indptr, indices, data, n, k), weight, score,
                      mode, progress);
  if (indices.dtype().is(py::dtype::of<std::int64_t>()))
    return sparse_run(as_sparse<std::int64_t>(indptr, indices, data, n, k), weight, score,
                      mode, progress);
  throw std::invalid_argument("the sparse posterior's indices must be int32 or int64");
}

// Gaussian parameters as the core lays them out: pro (k), mean (d x k),
// sigma (d x d x k), column-major; the Python code hands in float64 arrays.
typedef py::array_t<double, py::array::f_style> Parameters;

gauss::Mixture as_mixture(const Parameters &pro, const Parameters &mean,
                          const Parameters &sigma) {
  if (pro.ndim() != 1 || mean.ndim() != 2 || sigma.ndim() != 3)
    throw std::invalid_argument("the proportions, means and covariances must be arrays "
                                "of 1, 2 and 3 dimensions");
  gauss::Mixture m = gauss::mixture_of(pro.data(), std::size_t(pro.size()), mean.data(),
                                       std::size_t(mean.size()), sigma.data(),
                                       std::size_t(sigma.size()));
  m.name = python_naming;
  return m;
}

gauss::Criterion as_criterion(const std::string &c) { return gaussian_named(&c); }

// m with the N x K posterior z (column-major float64), or as it is for None:
// "demp" compares the components' posteriors.
gauss::Mixture with_posterior(gauss::Mixture m, const py::object &z) {
  if (z.is_none()) return m;
  const Parameters w = z.cast<Parameters>();
  gauss::set_posterior(m, w.data(), std::size_t(w.size()));
  return m;
}

// The k x k Gaussian criteria of the components, diagonal included.
py::array_t<double> gaussian_criteria(const Parameters &pro, const Parameters &mean,
                                      const Parameters &sigma,
                                      const std::string &criterion,
                                      const py::object &progress, const py::object &z,
                                      int threads) {
  const gauss::Mixture m = with_posterior(as_mixture(pro, mean, sigma), z);
  const gauss::Criterion c = as_criterion(criterion);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(progress);
  std::vector<double> table;
  released([&] { table = gauss::criterion_table(m, c, poll, t); });
  py::array_t<double, py::array::f_style> out({py::ssize_t(m.k), py::ssize_t(m.k)});
  std::copy(table.begin(), table.end(), out.mutable_data());
  return out;
}

// The first of the K covariances (K x d x d, C order) that is not symmetric
// and finite, or None: the core's test, on each slice as it lies (the
// transpose of the layout the core reads, which the test does not mind).
std::optional<long> first_asymmetric(
    const py::array_t<double, py::array::c_style | py::array::forcecast> &cov) {
  if (cov.ndim() != 3 || cov.shape(1) != cov.shape(2))
    throw std::invalid_argument("the covariances must be a K x d x d array");
  const index_t k = index_t(cov.shape(0)), d = index_t(cov.shape(1));
  const index_t j = gauss::first_asymmetric(cov.data(), d, k);
  return j == k ? std::nullopt : std::optional<long>(long(j));
}

// The merge record of the Gaussian hierarchy, as merges() gives it.
py::tuple gaussian_merges(const Parameters &pro, const Parameters &mean,
                          const Parameters &sigma, const std::string &criterion,
                          const py::object &progress, const py::object &z, int threads) {
  const gauss::Mixture m = with_posterior(as_mixture(pro, mean, sigma), z);
  const gauss::Criterion c = as_criterion(criterion);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(progress);
  std::vector<Pair> steps;
  released([&] { steps = gauss::merge_sequence(m, c, poll, t); });
  return record(steps);
}

// The same merges with each joined cluster re-estimated from the n x d
// observations X weighted by its summed posterior columns (z, n x k);
// "demp" compares demp_z where given, else z.
py::tuple gaussian_merges_data(const Parameters &pro, const Parameters &mean,
                               const Parameters &sigma, const Parameters &X,
                               const Parameters &z, const std::string &criterion,
                               const py::object &progress, const py::object &demp_z,
                               int threads) {
  const gauss::Mixture m = with_posterior(as_mixture(pro, mean, sigma), demp_z);
  if (X.ndim() != 2 || z.ndim() != 2)
    throw std::invalid_argument("the data and the posterior must be 2-D arrays");
  const gauss::Sample s{index_t(z.shape(0)), X.data(), z.data(), std::size_t(X.size()),
                        std::size_t(z.size())};
  gauss::require_sample(m, s);
  const gauss::Criterion c = as_criterion(criterion);
  const int t = threads_to_run(threads);
  const Poll poll = watcher(progress);
  std::vector<Pair> steps;
  released([&] { steps = gauss::merge_sequence(m, s, c, poll, t); });
  return record(steps);
}

// The Gaussians of a mixture as arrays in the core's layout: pro (k), mean
// (d x k) and sigma (d x d x k), column-major.
py::tuple gaussians_of(const gauss::Mixture &g) {
  typedef py::array_t<double, py::array::f_style> Out;
  Out pro({py::ssize_t(g.k)});
  Out mean({py::ssize_t(g.d), py::ssize_t(g.k)});
  Out sigma({py::ssize_t(g.d), py::ssize_t(g.d), py::ssize_t(g.k)});
  std::copy(g.pro.begin(), g.pro.end(), pro.mutable_data());
  std::copy(g.mean.begin(), g.mean.end(), mean.mutable_data());
  std::copy(g.sigma.begin(), g.sigma.end(), sigma.mutable_data());
  return py::make_tuple(pro, mean, sigma);
}

// The moment-matched Gaussians of clusters of the components, each a list
// of 0-based component positions in ascending order.
py::tuple gaussian_moments(const Parameters &pro, const Parameters &mean,
                           const Parameters &sigma,
                           const std::vector<std::vector<index_t>> &clusters) {
  return gaussians_of(gauss::moments(as_mixture(pro, mean, sigma), clusters));
}

// The same clusters re-estimated from the observations X weighted by the
// posterior z, as gaussian_merges_data() joins them.
py::tuple gaussian_reestimated(const Parameters &pro, const Parameters &mean,
                               const Parameters &sigma, const Parameters &X,
                               const Parameters &z,
                               const std::vector<std::vector<index_t>> &clusters) {
  const gauss::Mixture m = as_mixture(pro, mean, sigma);
  if (X.ndim() != 2 || z.ndim() != 2)
    throw std::invalid_argument("the data and the posterior must be 2-D arrays");
  const gauss::Sample s{index_t(z.shape(0)), X.data(), z.data(), std::size_t(X.size()),
                        std::size_t(z.size())};
  gauss::require_sample(m, s);
  return gaussians_of(gauss::reestimated(m, s, clusters));
}

// The n x k log posterior of the n x d observations X under the mixture,
// and the first (0-based) row too far from every component to have one, -1
// for none.
py::tuple log_posterior_of(const Parameters &pro, const Parameters &mean,
                           const Parameters &sigma, const Posterior &X, int threads) {
  const gauss::Mixture g = as_mixture(pro, mean, sigma);
  if (X.ndim() != 2 || index_t(X.shape(1)) != g.d)
    throw std::invalid_argument(
        "`X` must have one column per dimension of the mixture (" + std::to_string(g.d) +
        ")");
  const index_t n = index_t(X.shape(0));
  const int t = threads_to_run(threads);
  const Poll poll = watcher(py::none());
  py::array_t<double, py::array::f_style> out({py::ssize_t(n), py::ssize_t(g.k)});
  double *cells = out.mutable_data();
  const double *x = X.data();
  index_t far = LogCheck::none;
  released([&] { far = gauss::log_posterior(g, x, n, t, cells, poll); });
  return py::make_tuple(out, far == LogCheck::none ? -1L : long(far));
}

// The Gaussians of the k classes of a hard clustering of the n x d
// observations X (column-major float64), labels (int32, 0 to k - 1) one per
// row: (pro (k), mean (d x k), sigma (d x d x k), ridge (k), scale (d)),
// column-major as the core lays them out.
py::tuple class_gaussians_of(const Parameters &X, const py::array_t<int> &labels,
                             long k) {
  if (X.ndim() != 2 || labels.ndim() != 1 || labels.shape(0) != X.shape(0) || k < 1)
    throw std::invalid_argument("the labels must be one per row of a 2-D array of data");
  const index_t n = index_t(X.shape(0)), d = index_t(X.shape(1));
  gauss::ClassGaussians g;
  released(
      [&] { g = gauss::class_gaussians(n, d, X.data(), labels.data(), index_t(k)); });
  const auto array = [](const std::vector<double> &v, std::vector<py::ssize_t> shape) {
    py::array_t<double, py::array::f_style> a(shape);
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
  };
  const py::ssize_t pk = py::ssize_t(k), pd = py::ssize_t(d);
  return py::make_tuple(array(g.m.pro, {pk}), array(g.m.mean, {pd, pk}),
                        array(g.m.sigma, {pd, pd, pk}), array(g.ridge, {pk}),
                        array(g.scale, {pd}));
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

// The posterior sparsified below `below`, column-compressed: a dict of
// indptr, indices, data (new arrays), removed, column_removed and the
// bound table with its weight and score names.
py::dict sparsified(const Posterior &P, double below) {
  const Matrix m = as_matrix(P);
  Sparsified s;
  released([&] { s = sparsify(m.data, m.n, m.k, below); });
  const auto longs = [](const std::vector<index_t> &x) {
    py::array_t<long long> out(py::ssize_t(x.size()));
    std::copy(x.begin(), x.end(), out.mutable_data());
    return out;
  };
  const auto doubles = [](const std::vector<double> &x) {
    py::array_t<double> out(py::ssize_t(x.size()));
    std::copy(x.begin(), x.end(), out.mutable_data());
    return out;
  };
  py::array_t<double> bound({py::ssize_t(bound_weights), py::ssize_t(bound_scores)});
  for (int w = 0; w < bound_weights; ++w)
    for (int c = 0; c < bound_scores; ++c)
      bound.mutable_at(w, c) = s.bound[w][c];
  py::dict d;
  d["indptr"] = longs(s.column_start);
  d["indices"] = longs(s.rows);
  d["data"] = doubles(s.values);
  d["removed"] = s.removed;
  d["column_removed"] = doubles(s.column_removed);
  d["bound"] = bound;
  d["weights"] =
      std::vector<std::string>(bound_weight_names, bound_weight_names + bound_weights);
  d["scores"] =
      std::vector<std::string>(bound_score_names, bound_score_names + bound_scores);
  return d;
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

// A hierarchy's merge table from its merge record (a, b, value; a < 0 for
// none), written into the columns of the caller's table, one element per
// merge and read in place whatever their strides: step, clusters, first,
// second (0-based; the placeholder joined at 0 and 1) and criterion (NaN
// for none). Returns the levels: element j has K - j clusters.
std::vector<Partition> merge_table_of(
    const Positions &a, const Positions &b,
    const py::array_t<double, py::array::c_style | py::array::forcecast> &value, long K,
    py::array_t<long> step, py::array_t<long> clusters, py::array_t<long> first,
    py::array_t<long> second, py::array_t<double> criterion) {
  if (a.ndim() != 1 || a.size() != b.size() || a.size() != value.size())
    throw std::invalid_argument("`a`, `b` and `value` must be 1-D arrays of one length");
  std::vector<Pair> steps;
  for (py::ssize_t s = 0; s < a.size(); ++s)
    steps.push_back(a.at(s) < 0 ? no_pair() : Pair{a.at(s), b.at(s), value.at(s)});
  const MergeTable t = merge_table(steps, as_count(K));
  const py::ssize_t n = py::ssize_t(t.step.size());
  if (step.ndim() != 1 || clusters.ndim() != 1 || first.ndim() != 1 ||
      second.ndim() != 1 || criterion.ndim() != 1 || step.size() != n ||
      clusters.size() != n || first.size() != n || second.size() != n ||
      criterion.size() != n)
    throw std::invalid_argument("the merge table must have one row per merge");
  auto st = step.mutable_unchecked<1>(), cl = clusters.mutable_unchecked<1>(),
       fi = first.mutable_unchecked<1>(), se = second.mutable_unchecked<1>();
  auto cr = criterion.mutable_unchecked<1>();
  for (std::size_t s = 0; s < t.step.size(); ++s) {
    st(s) = long(t.step[s]);
    cl(s) = long(t.clusters[s]);
    fi(s) = long(t.joins[s].a);
    se(s) = long(t.joins[s].b);
    cr(s) = t.criterion[s];
  }
  const Levels made = levels_of(t.joins, as_count(K), python_naming);
  std::vector<Partition> levels;
  for (std::size_t j = 0; j < made.level.size(); ++j)
    levels.push_back(made.partition(j));
  return levels;
}

py::array_t<long> cut_at(const Positions &first, const Positions &second, long K,
                         long k) {
  return positions(cut(as_joins(first, second), as_count(K), as_count(k), python_naming));
}

py::array_t<double> merged(const Posterior &P, const Positions &first,
                           const Positions &second, long k) {
  const Matrix m = as_matrix(P);
  const std::vector<Join> joins = as_joins(first, second);
  const index_t kk = as_count(k);
  py::array_t<double, py::array::f_style> out(
      {py::ssize_t(m.n), py::ssize_t(std::min(kk, m.k))});
  merged_posterior(m.data, m.n, m.k, joins, kk, python_naming, out.mutable_data());
  return out;
}

py::array_t<long> classes(const Posterior &M) {
  const Matrix m = as_matrix(M);
  return positions(classify(m.data, m.n, m.k));
}

// The observations each merge joins (see joined_counts()), as int64.
py::array_t<long> joined(const Posterior &P, const Positions &first,
                         const Positions &second) {
  const Matrix m = as_matrix(P);
  const std::vector<index_t> counts =
      joined_counts(m.data, m.n, m.k, as_joins(first, second), python_naming);
  py::array_t<long> out(py::ssize_t(counts.size()));
  for (std::size_t i = 0; i < counts.size(); ++i)
    out.mutable_at(i) = long(counts[i]);
  return out;
}

typedef py::array_t<double, py::array::c_style | py::array::forcecast> Doubles;

// The elbow rule on a hierarchy's K - 1 merge criteria: (k or None, the
// step of the first criterion not finite or 0); on the merged axis when
// `joined` holds the count of each merge.
py::tuple elbow(const Doubles &c, long K, const std::optional<Doubles> &joined) {
  if (c.ndim() != 1 || c.size() + 1 < K)
    throw std::invalid_argument("`criterion` must hold the K - 1 merges of K components");
  if (joined && (joined->ndim() != 1 || joined->size() + 1 < K))
    throw std::invalid_argument("`joined` must hold a count for each merge");
  const Suggestion s =
      suggest_elbow(c.data(), as_count(K), joined ? joined->data() : nullptr);
  return py::make_tuple(s.k == 0 ? py::object(py::none()) : py::int_(s.k), s.first_bad);
}

// Hennig's cutoff rule on a hierarchy's K - 1 merge criteria.
long cutoff_rule(const py::array_t<double, py::array::c_style | py::array::forcecast> &c,
                 long K, double cutoff) {
  if (c.ndim() != 1 || c.size() + 1 < K)
    throw std::invalid_argument("`criterion` must hold the K - 1 merges of K components");
  return long(suggest_cutoff(c.data(), as_count(K), cutoff));
}

// What a replicate's merge record shares with the reference's (both of K
// components): (formed, agree) as bool arrays, agree[k - 1] for k clusters.
py::tuple shared(const Positions &first, const Positions &second,
                 const Positions &rep_first, const Positions &rep_second, long K) {
  const Shared s = shared_clusters(as_joins(first, second),
                                   as_joins(rep_first, rep_second), as_count(K));
  const auto flags = [](const std::vector<int> &x) {
    py::array_t<bool> out(py::ssize_t(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
      out.mutable_at(i) = x[i] != 0;
    return out;
  };
  return py::make_tuple(flags(s.formed), flags(s.agree));
}

// What a replicate of copied leaves keeps of the reference's clusters:
// one flag per reference merge, 1, 0 or -1 (no leaf of it copied);
// origin[j] the reference leaf (0-based) replicate leaf j copies.
py::array_t<int> copied(const Positions &first, const Positions &second,
                        const Positions &rep_first, const Positions &rep_second, long K,
                        const Positions &origin) {
  if (origin.ndim() != 1) throw std::invalid_argument("`origin` must be a 1-d array");
  std::vector<index_t> leaves(origin.size());
  for (py::ssize_t j = 0; j < origin.size(); ++j)
    leaves[j] = origin.at(j) < 0 ? index_t(-1) : index_t(origin.at(j));
  const std::vector<int> formed = copied_clusters(
      as_joins(first, second), as_joins(rep_first, rep_second), as_count(K), leaves);
  return py::array_t<int>(py::ssize_t(formed.size()), formed.data());
}

// The share of the replicates (rows, at least one) of each flag (columns);
// a negative flag does not count.
py::array_t<double> shares_of_flags(
    const py::array_t<int, py::array::c_style | py::array::forcecast> &flags) {
  if (flags.ndim() != 2) throw std::invalid_argument("`flags` must be a 2-d array");
  const std::vector<double> shares =
      flag_shares(flags.data(), index_t(flags.shape(1)), index_t(flags.shape(0)));
  return py::array_t<double>(py::ssize_t(shares.size()), shares.data());
}

// The replicates' suggested k (-1 for none) as (k, replicates, share)
// tuples, in increasing k and -1 last.
std::vector<py::tuple> shares_of_k(const Positions &k) {
  if (k.ndim() != 1) throw std::invalid_argument("`k` must be a 1-d array");
  std::vector<index_t> ks(k.size());
  for (py::ssize_t i = 0; i < k.size(); ++i)
    ks[i] = k.at(i) < 0 ? no_k : index_t(k.at(i));
  std::vector<py::tuple> out;
  for (const KShare &s : k_shares(ks))
    out.push_back(
        py::make_tuple(s.k == no_k ? -1L : long(s.k), long(s.replicates), s.share));
  return out;
}

// The positions of the most frequent k (not -1) among such tuples.
std::vector<long>
most_frequent(const std::vector<std::tuple<long, long, double>> &shares) {
  std::vector<KShare> in;
  for (const auto &s : shares)
    in.push_back(KShare{std::get<0>(s) < 0 ? no_k : index_t(std::get<0>(s)),
                        index_t(std::get<1>(s)), std::get<2>(s)});
  const std::vector<index_t> top = most_frequent_k(in);
  return std::vector<long>(top.begin(), top.end());
}

// One half's clusterings, (component, first, second, theirs), 0-based and
// -1 for none, as the core counts them; its classes held in `hold`.
typedef py::array_t<long, py::array::f_style | py::array::forcecast> Classes;
typedef std::tuple<Positions, Positions, Positions, Classes> Half;

HalfClusters as_half(const Half &half, long K, std::vector<index_t> (&hold)[2]) {
  const Positions &component = std::get<0>(half);
  const Classes &theirs = std::get<3>(half);
  if (component.ndim() != 1 || theirs.ndim() != 2 ||
      theirs.shape(0) != component.size() || K < 1 || theirs.shape(1) != K - 1)
    throw std::invalid_argument("`theirs` must hold a class of each observation at each "
                                "k = 2..K");
  const auto classes = [](const long *x, py::ssize_t n, std::vector<index_t> &to) {
    to.resize(n);
    for (py::ssize_t i = 0; i < n; ++i)
      to[i] = x[i] < 0 ? no_class : index_t(x[i]);
  };
  classes(component.data(), component.size(), hold[0]);
  classes(theirs.data(), theirs.size(), hold[1]);
  return HalfClusters{hold[0].data(), hold[1].data(), hold[0].size(),
                      as_joins(std::get<1>(half), std::get<2>(half))};
}

// The prediction strengths at k = 2..K of a halving's two halves.
py::array_t<double> halving(const Half &a, const Half &b, long K) {
  std::vector<index_t> hold_a[2], hold_b[2];
  const std::vector<double> s = halving_strengths(
      as_half(a, K, hold_a), as_half(b, K, hold_b), as_count(K), python_naming);
  return py::array_t<double>(py::ssize_t(s.size()), s.data());
}

// Hartigan's dip of a 1-d sample, taken of a sorted copy (the caller's
// array is left as it is).
double dip(const Doubles &x) {
  if (x.ndim() != 1) throw std::invalid_argument("`x` must be a 1-d array");
  std::vector<double> sorted(x.data(), x.data() + x.size());
  for (double v : sorted)
    if (!std::isfinite(v)) throw std::invalid_argument("`x` must be finite");
  DipWorkspace work;
  return dip_of_unsorted(sorted.data(), sorted.size(), work);
}

// diptest's table as the Python package ships it: n per row, the
// probabilities, and the quantiles (rows x probabilities).
DipTable as_dip_table(const Doubles &sizes, const Doubles &probs,
                      const Doubles &quantiles) {
  if (sizes.ndim() != 1 || probs.ndim() != 1 || quantiles.ndim() != 2 ||
      index_t(quantiles.shape(0)) != index_t(sizes.size()) ||
      index_t(quantiles.shape(1)) != index_t(probs.size()))
    throw std::invalid_argument("the dip table must be n, probabilities and an n x "
                                "probabilities array of quantiles");
  const index_t rows = sizes.size(), cols = probs.size();
  std::vector<double> by_column(rows * cols);
  for (index_t r = 0; r < rows; ++r)
    for (index_t c = 0; c < cols; ++c)
      by_column[r + c * rows] = quantiles.data()[r * cols + c];
  return dip_table(sizes.data(), rows, probs.data(), cols, by_column.data(),
                   by_column.size());
}

// The dip test's p-value of a 1-d sample from the table (diptest's
// dip.test()), of a sorted copy.
double dip_pvalue(const Doubles &x, const Doubles &sizes, const Doubles &probs,
                  const Doubles &quantiles) {
  if (x.ndim() != 1) throw std::invalid_argument("`x` must be a 1-d array");
  std::vector<double> sorted(x.data(), x.data() + x.size());
  return dip_test_pvalue_of(sorted.data(), sorted.size(),
                            as_dip_table(sizes, probs, quantiles));
}

// Tantrum's p-value of a 1-d sample: density(bw) the estimate's values on
// the door's grid, draw(bw, samples) a samples x n array of draws from the
// door's generator; signals are polled after each batch.
double tantrum(const Doubles &y, double first, long M, const py::function &density,
               const py::function &draw) {
  if (y.ndim() != 1) throw std::invalid_argument("`y` must be a 1-d array");
  const index_t n = y.size();
  const Density estimate = [&](double bw, std::vector<double> &values) {
    const Doubles v = density(bw).cast<Doubles>();
    values.assign(v.data(), v.data() + v.size());
  };
  const Draws draws = [&](double bw, double *out, index_t samples) {
    const Doubles v = draw(bw, samples).cast<Doubles>();
    if (index_t(v.size()) != samples * n)
      throw std::invalid_argument(
          "`draw` must give `samples` samples of the sample's size");
    std::copy(v.data(), v.data() + v.size(), out);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  return tantrum_pvalue(y.data(), n, first, as_count(M), estimate, draws);
}

typedef py::array_t<int, py::array::c_style | py::array::forcecast> Ints;

// The p-values of a hierarchy's merges up to the first below `cutoff` and
// the k they suggest: `classes` each observation's component (0-based),
// `sides` a merges x k array (1 and 2 the components of a merge's two
// clusters), test(rows, first) the p-value of the rows' observations.
py::tuple dip_merges(const Ints &classes, const Ints &sides, long k, double cutoff,
                     const py::function &test) {
  if (classes.ndim() != 1 || sides.ndim() != 2 || k < 1 || sides.shape(1) != k)
    throw std::invalid_argument("`sides` must be a merges x k array");
  const MergeTest tested = [&](const std::vector<index_t> &rows,
                               const std::vector<char> &first) {
    py::array_t<long> r(rows.size());
    py::array_t<bool> f(rows.size());
    for (index_t j = 0; j < rows.size(); ++j) {
      r.mutable_data()[j] = long(rows[j]);
      f.mutable_data()[j] = first[j] != 0;
    }
    return test(r, f).cast<double>();
  };
  const std::vector<double> p =
      merge_pvalues(classes.data(), classes.size(), sides.data(), index_t(k),
                    sides.shape(0), cutoff, tested);
  return py::make_tuple(p, long(dip_rule_k(p, index_t(k), cutoff)));
}

// fpc's default cutoffs, {name: cutoff} in the table's order.
py::dict cutoffs(bool tested) {
  py::dict out;
  for (const RuleCutoff &c : default_cutoffs(tested))
    out[c.name] = c.cutoff;
  return out;
}

// The printed text of hierarchies and bootstrap results, as lists of lines:
// the Python code hands in the numbers and names in its own numbering.
namespace text = kelvra::text;

text::MergeTable merge_table(const py::dict &m) {
  return {m["step"].cast<std::vector<long>>(), m["clusters"].cast<std::vector<long>>(),
          m["first"].cast<std::vector<std::string>>(),
          m["second"].cast<std::vector<std::string>>(),
          m["criterion"].cast<std::vector<double>>()};
}

text::Lines hierarchy_text(const text::Lines &header, const py::dict &merges, int digits,
                           const py::object &summary) {
  const text::MergeTable m = merge_table(merges);
  if (summary.is_none()) return text::hierarchy_lines(header, m, digits);
  const py::dict s = summary.cast<py::dict>();
  const text::HierarchySummary out{s["lowest"].cast<double>(),
                                   s["highest"].cast<double>(),
                                   s["suggested"].cast<long>(),
                                   s["cluster"].cast<std::vector<long>>(),
                                   s["components"].cast<std::vector<std::string>>(),
                                   s["size"].cast<std::vector<long>>()};
  return text::hierarchy_summary_lines(header, m, digits, out);
}

text::BootstrapSummary bootstrap_summary(const py::dict &s) {
  text::BootstrapSummary b;
  b.header = s["header"].cast<text::Lines>();
  b.replicates = s["replicates"].cast<long>();
  b.built = s["built"].cast<long>();
  b.failed = s["failed"].cast<long>();
  b.refit = s["refit"].cast<bool>();
  if (s.contains("samples")) b.samples = s["samples"].cast<long>();
  b.first_failure = s["first_failure"].cast<long>();
  b.failure_message = s["failure_message"].cast<std::string>();
  b.step = s["step"].cast<std::vector<long>>();
  b.clusters = s["clusters"].cast<std::vector<long>>();
  b.forms = s["forms"].cast<std::vector<std::string>>();
  b.criterion = s["criterion"].cast<std::vector<double>>();
  b.support = s["support"].cast<std::vector<double>>();
  b.agreement = s["agreement"].cast<std::vector<double>>();
  b.k = s["k"].cast<std::vector<long>>();
  b.k_replicates = s["k_replicates"].cast<std::vector<long>>();
  b.k_share = s["k_share"].cast<std::vector<double>>();
  b.rule = s["rule"].cast<std::string>();
  b.axis = s["axis"].cast<std::string>();
  b.suggested = s["suggested"].cast<long>();
  return b;
}

text::Lines bootstrap_text(const py::dict &s, int digits, int width) {
  return text::bootstrap_lines(bootstrap_summary(s), digits, width);
}

std::string most_frequent_k_text(const py::dict &s, int digits) {
  return text::most_frequent_k(bootstrap_summary(s), digits);
}

} // namespace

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
          py::arg("product"), py::arg("threads"), py::arg("progress") = py::none(),
          py::arg("weights") = py::none());
  mod.def("criteria", &criteria, py::arg("posterior"), py::arg("weight"),
          py::arg("score"), py::arg("threads"), py::arg("progress") = py::none(),
          py::arg("logs") = py::none(), py::arg("weights") = py::none());
  mod.def("check", &check, py::arg("posterior"), py::arg("threads"));
  mod.def("sparse_engine", &sparse_engine, py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("n"), py::arg("k"), py::arg("weight"),
          py::arg("score"), py::arg("mode"), py::arg("progress"));
  mod.def("checked_merges", &checked_merges, py::arg("posterior"), py::arg("weight"),
          py::arg("score"), py::arg("product"), py::arg("threads"),
          py::arg("progress") = py::none(), py::arg("logs") = py::none(),
          py::arg("weights") = py::none());
  mod.def("log_posterior", &log_posterior_of, py::arg("pro"), py::arg("mean"),
          py::arg("sigma"), py::arg("X"), py::arg("threads"));
  mod.def("check_log_posterior", &check_logs, py::arg("logs"), py::arg("threads"));
  mod.def("gaussian_criteria", &gaussian_criteria, py::arg("pro"), py::arg("mean"),
          py::arg("sigma"), py::arg("criterion"), py::arg("progress") = py::none(),
          py::arg("z") = py::none(), py::arg("threads") = 1);
  mod.def("gaussian_merges", &gaussian_merges, py::arg("pro"), py::arg("mean"),
          py::arg("sigma"), py::arg("criterion"), py::arg("progress") = py::none(),
          py::arg("z") = py::none(), py::arg("threads") = 1);
  mod.def("gaussian_merges_data", &gaussian_merges_data, py::arg("pro"), py::arg("mean"),
          py::arg("sigma"), py::arg("X"), py::arg("z"), py::arg("criterion"),
          py::arg("progress") = py::none(), py::arg("demp_z") = py::none(),
          py::arg("threads") = 1);
  mod.def("gaussian_moments", &gaussian_moments, py::arg("pro"), py::arg("mean"),
          py::arg("sigma"), py::arg("clusters"));
  mod.def("gaussian_reestimated", &gaussian_reestimated, py::arg("pro"), py::arg("mean"),
          py::arg("sigma"), py::arg("X"), py::arg("z"), py::arg("clusters"));
  mod.def("first_asymmetric", &first_asymmetric, py::arg("covariances"));
  mod.def("class_gaussians", &class_gaussians_of, py::arg("X"), py::arg("labels"),
          py::arg("k"));
  mod.def("replace_zeros", &zeros_replaced, py::arg("posterior"), py::arg("delta"));
  mod.def("sparsify", &sparsified, py::arg("posterior"), py::arg("below"));
  mod.def("merge_table", &merge_table_of, py::arg("a"), py::arg("b"), py::arg("value"),
          py::arg("k"), py::arg("step"), py::arg("clusters"), py::arg("first"),
          py::arg("second"), py::arg("criterion"));
  mod.def("cut", &cut_at, py::arg("first"), py::arg("second"), py::arg("n_components"),
          py::arg("k"));
  mod.def("merged_posterior", &merged, py::arg("posterior"), py::arg("first"),
          py::arg("second"), py::arg("k"));
  mod.def("classify", &classes, py::arg("merged"));
  mod.def("joined_counts", &joined, py::arg("posterior"), py::arg("first"),
          py::arg("second"));
  mod.def("suggest_elbow", &elbow, py::arg("criterion"), py::arg("n_components"),
          py::arg("joined") = py::none());
  mod.def("suggest_cutoff", &cutoff_rule, py::arg("criterion"), py::arg("n_components"),
          py::arg("cutoff"));
  mod.def("dip", &dip, py::arg("x"));
  mod.def("dip_pvalue", &dip_pvalue, py::arg("x"), py::arg("sizes"), py::arg("probs"),
          py::arg("quantiles"));
  mod.def("tantrum_pvalue", &tantrum, py::arg("y"), py::arg("first"), py::arg("M"),
          py::arg("density"), py::arg("draw"));
  mod.def("default_cutoffs", &cutoffs, py::arg("tested"));
  mod.def("dip_merges", &dip_merges, py::arg("classes"), py::arg("sides"), py::arg("k"),
          py::arg("cutoff"), py::arg("test"));
  mod.def("shared_clusters", &shared, py::arg("first"), py::arg("second"),
          py::arg("replicate_first"), py::arg("replicate_second"),
          py::arg("n_components"));
  mod.def("halving_strengths", &halving, py::arg("first_half"), py::arg("second_half"),
          py::arg("n_components"));
  mod.def("copied_clusters", &copied, py::arg("first"), py::arg("second"),
          py::arg("replicate_first"), py::arg("replicate_second"),
          py::arg("n_components"), py::arg("origin"));
  mod.def("flag_shares", &shares_of_flags, py::arg("flags"));
  mod.def("k_shares", &shares_of_k, py::arg("k"));
  mod.def("most_frequent_k", &most_frequent, py::arg("shares"));
  mod.def("live_workspaces", &live_workspaces);
  mod.def("exact_sum", &exact_sum, py::arg("blocks"));
  mod.def("checked_threads", &checked_threads, py::arg("value"), py::arg("shown"),
          py::arg("processors"));
  mod.def("default_threads", &default_count, py::arg("processors"));
  mod.def("hierarchy_header", &text::hierarchy_header, py::arg("components"),
          py::arg("observations"), py::arg("methods"),
          py::arg("left_out") = std::vector<std::string>(), py::arg("min_mass") = 1.0);
  mod.def("light_columns", &light, py::arg("posterior"), py::arg("min_mass"));
  mod.def("hierarchy_text", &hierarchy_text, py::arg("header"), py::arg("merges"),
          py::arg("digits"), py::arg("summary") = py::none());
  mod.def("bootstrap_text", &bootstrap_text, py::arg("summary"), py::arg("digits"),
          py::arg("width"));
  mod.def("most_frequent_k_text", &most_frequent_k_text, py::arg("summary"),
          py::arg("digits"));
}
