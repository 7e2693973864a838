// The bootstrap's entry points: what replicates share with the reference,
// the tallies of their flags and k, and the prediction strengths of halvings.
#include "binding.h"

#include "bootstrap.h"
#include "prediction.h"

#include <stdexcept>
#include <tuple>
#include <vector>

using namespace kelvra::core;

namespace kelvra {
namespace binding {
namespace {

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

} // namespace

void register_bootstrap(py::module_ &m) {
  m.def("shared_clusters", &shared, py::arg("first"), py::arg("second"),
        py::arg("replicate_first"), py::arg("replicate_second"), py::arg("n_components"));
  m.def("halving_strengths", &halving, py::arg("first_half"), py::arg("second_half"),
        py::arg("n_components"));
  m.def("copied_clusters", &copied, py::arg("first"), py::arg("second"),
        py::arg("replicate_first"), py::arg("replicate_second"), py::arg("n_components"),
        py::arg("origin"));
  m.def("flag_shares", &shares_of_flags, py::arg("flags"));
  m.def("k_shares", &shares_of_k, py::arg("k"));
  m.def("most_frequent_k", &most_frequent, py::arg("shares"));
}

} // namespace binding
} // namespace kelvra
