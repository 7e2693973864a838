// The entry points of sparse posteriors: the engine on compressed sparse
// columns, and the sparsifying of a dense posterior.
#include "binding.h"

#include "sparse_engine.h"
#include "sparsify.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {
namespace {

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

} // namespace

void register_sparse(py::module_ &m) {
  m.def("sparse_engine", &sparse_engine, py::arg("indptr"), py::arg("indices"),
        py::arg("data"), py::arg("n"), py::arg("k"), py::arg("weight"), py::arg("score"),
        py::arg("mode"), py::arg("progress"));
  m.def("sparsify", &sparsified, py::arg("posterior"), py::arg("below"));
}

} // namespace binding
} // namespace kelvra
