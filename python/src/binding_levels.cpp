// The entry points of a hierarchy's levels: its merge table, cuts, merged
// posteriors and classes, and the rules that suggest a number of clusters.
#include "binding.h"

#include "levels.h"
#include "merge_table.h"
#include "suggest.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {
namespace {

// The core's positions as an int64 array, -1 for none.
py::array_t<long> positions(const std::vector<index_t> &x) {
  py::array_t<long> out(py::ssize_t(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i)
    out.mutable_at(i) = x[i] == no_class ? -1L : long(x[i]);
  return out;
}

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

} // namespace

void register_levels(py::module_ &m) {
  m.def("merge_table", &merge_table_of, py::arg("a"), py::arg("b"), py::arg("value"),
        py::arg("k"), py::arg("step"), py::arg("clusters"), py::arg("first"),
        py::arg("second"), py::arg("criterion"));
  m.def("cut", &cut_at, py::arg("first"), py::arg("second"), py::arg("n_components"),
        py::arg("k"));
  m.def("merged_posterior", &merged, py::arg("posterior"), py::arg("first"),
        py::arg("second"), py::arg("k"));
  m.def("classify", &classes, py::arg("merged"));
  m.def("joined_counts", &joined, py::arg("posterior"), py::arg("first"),
        py::arg("second"));
  m.def("suggest_elbow", &elbow, py::arg("criterion"), py::arg("n_components"),
        py::arg("joined") = py::none());
  m.def("suggest_cutoff", &cutoff_rule, py::arg("criterion"), py::arg("n_components"),
        py::arg("cutoff"));
}

} // namespace binding
} // namespace kelvra
