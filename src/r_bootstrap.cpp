// The bootstrap's tallies for R: the core's comparison of a replicate's
// hierarchy with the one it resamples, and its shares, as R objects.
#include "kelvra.h"

#include "core/bootstrap.h"

#include <algorithm>

namespace kelvra {

namespace {

SEXP r_flags(const std::vector<int> &x) {
  SEXP out = Rf_allocVector(LGLSXP, x.size());
  std::copy(x.begin(), x.end(), LOGICAL(out));
  return out;
}

// R's suggested k, NA for none.
std::vector<core::index_t> as_ks(SEXP k) {
  if (TYPEOF(k) != INTSXP) throw Rcpp::not_compatible("expecting an integer vector");
  std::vector<core::index_t> out(Rf_xlength(k));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int x = INTEGER(k)[i];
    out[i] = x == NA_INTEGER || x < 0 ? core::no_k : core::index_t(x);
  }
  return out;
}

} // namespace

SEXP r_shared_clusters(const std::vector<core::Join> &reference,
                       const std::vector<core::Join> &replicate, core::index_t K) {
  const core::Shared s = core::shared_clusters(reference, replicate, K);
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, r_flags(s.formed));
    SET_VECTOR_ELT(out, 1, r_flags(s.agree));
    UNPROTECT(1);
    return out;
  });
}

SEXP r_copied_clusters(const std::vector<core::Join> &reference,
                       const std::vector<core::Join> &replicate, core::index_t K,
                       SEXP origin) {
  if (TYPEOF(origin) != INTSXP) throw Rcpp::not_compatible("expecting an integer vector");
  std::vector<core::index_t> leaves(Rf_xlength(origin));
  for (std::size_t j = 0; j < leaves.size(); ++j) {
    const int x = INTEGER(origin)[j];
    // R's 1-based leaves; NA and 0 fall outside and are refused by the core
    leaves[j] = x == NA_INTEGER || x < 1 ? core::index_t(-1) : core::index_t(x - 1);
  }
  const std::vector<int> formed = core::copied_clusters(reference, replicate, K, leaves);
  return protected_r([&] {
    SEXP out = Rf_allocVector(LGLSXP, formed.size());
    for (std::size_t s = 0; s < formed.size(); ++s)
      LOGICAL(out)[s] = formed[s] == core::not_counted ? NA_LOGICAL : formed[s];
    return out;
  });
}

SEXP r_flag_shares(SEXP flags, core::index_t m, core::index_t built) {
  if (TYPEOF(flags) != LGLSXP) throw Rcpp::not_compatible("expecting a logical vector");
  if (core::index_t(Rf_xlength(flags)) != m * built)
    throw std::invalid_argument("the flags must be `built` replicates of `m` each");
  const std::vector<double> shares = core::flag_shares(LOGICAL(flags), m, built);
  return protected_r([&] {
    SEXP out = Rf_allocVector(REALSXP, shares.size());
    std::copy(shares.begin(), shares.end(), REAL(out));
    return out;
  });
}

SEXP r_k_shares(SEXP k) {
  const std::vector<core::KShare> shares = core::k_shares(as_ks(k));
  return protected_r([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP ks = Rf_allocVector(INTSXP, shares.size());
    SET_VECTOR_ELT(out, 0, ks);
    SEXP counts = Rf_allocVector(INTSXP, shares.size());
    SET_VECTOR_ELT(out, 1, counts);
    SEXP share = Rf_allocVector(REALSXP, shares.size());
    SET_VECTOR_ELT(out, 2, share);
    for (std::size_t i = 0; i < shares.size(); ++i) {
      INTEGER(ks)[i] = shares[i].k == core::no_k ? NA_INTEGER : int(shares[i].k);
      INTEGER(counts)[i] = int(shares[i].replicates);
      REAL(share)[i] = shares[i].share;
    }
    UNPROTECT(1);
    return out;
  });
}

SEXP r_most_frequent_k(SEXP k, SEXP replicates) {
  const std::vector<core::index_t> ks = as_ks(k), counts = as_ks(replicates);
  if (ks.size() != counts.size())
    throw std::invalid_argument("`k` and `replicates` must be as many");
  std::vector<core::KShare> shares;
  for (std::size_t i = 0; i < ks.size(); ++i)
    shares.push_back(core::KShare{ks[i], counts[i], 0.0});
  const std::vector<core::index_t> top = core::most_frequent_k(shares);
  return protected_r([&] {
    SEXP out = Rf_allocVector(INTSXP, top.size());
    for (std::size_t i = 0; i < top.size(); ++i)
      INTEGER(out)[i] = int(top[i] + 1);
    return out;
  });
}

} // namespace kelvra
