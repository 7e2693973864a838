// The Gaussian entry points: the criteria and merges of a mixture's
// components, their moments, and the log posterior of observations.
#include "binding.h"

#include "gaussian.h"
#include "gaussian_input.h"
#include "log_posterior.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvra::core;
namespace gauss = kelvra::gauss;

namespace kelvra {
namespace binding {
namespace {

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

} // namespace

void register_gaussian(py::module_ &m) {
  m.def("log_posterior", &log_posterior_of, py::arg("pro"), py::arg("mean"),
        py::arg("sigma"), py::arg("X"), py::arg("threads"));
  m.def("gaussian_criteria", &gaussian_criteria, py::arg("pro"), py::arg("mean"),
        py::arg("sigma"), py::arg("criterion"), py::arg("progress") = py::none(),
        py::arg("z") = py::none(), py::arg("threads") = 1);
  m.def("gaussian_merges", &gaussian_merges, py::arg("pro"), py::arg("mean"),
        py::arg("sigma"), py::arg("criterion"), py::arg("progress") = py::none(),
        py::arg("z") = py::none(), py::arg("threads") = 1);
  m.def("gaussian_merges_data", &gaussian_merges_data, py::arg("pro"), py::arg("mean"),
        py::arg("sigma"), py::arg("X"), py::arg("z"), py::arg("criterion"),
        py::arg("progress") = py::none(), py::arg("demp_z") = py::none(),
        py::arg("threads") = 1);
  m.def("gaussian_moments", &gaussian_moments, py::arg("pro"), py::arg("mean"),
        py::arg("sigma"), py::arg("clusters"));
  m.def("gaussian_reestimated", &gaussian_reestimated, py::arg("pro"), py::arg("mean"),
        py::arg("sigma"), py::arg("X"), py::arg("z"), py::arg("clusters"));
  m.def("first_asymmetric", &first_asymmetric, py::arg("covariances"));
  m.def("class_gaussians", &class_gaussians_of, py::arg("X"), py::arg("labels"),
        py::arg("k"));
}

} // namespace binding
} // namespace kelvra
