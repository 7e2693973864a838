// The entry points of the dip test and of the rules that cut a hierarchy
// where its merges look unimodal.
#include "binding.h"

#include "dip.h"
#include "dip_rules.h"
#include "rule_cutoffs.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {
namespace {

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

} // namespace

void register_dip(py::module_ &m) {
  m.def("dip", &dip, py::arg("x"));
  m.def("dip_pvalue", &dip_pvalue, py::arg("x"), py::arg("sizes"), py::arg("probs"),
        py::arg("quantiles"));
  m.def("tantrum_pvalue", &tantrum, py::arg("y"), py::arg("first"), py::arg("M"),
        py::arg("density"), py::arg("draw"));
  m.def("default_cutoffs", &cutoffs, py::arg("tested"));
  m.def("dip_merges", &dip_merges, py::arg("classes"), py::arg("sides"), py::arg("k"),
        py::arg("cutoff"), py::arg("test"));
}

} // namespace binding
} // namespace kelvra
