// The nine weighting and score functions on one posterior row, and their
// lookup by method name.
#include "kelvra.h"

#include "core/names.h"

#include <iterator>
#include <string>

namespace kelvra {

namespace {

// The row as the core sees it: R's own storage, no copy.
core::StridedRow row_of(const NumericVector &v) {
  return core::StridedRow{v.begin(), 1, static_cast<core::index_t>(v.size())};
}

template <core::Weight W> double weight_fn(NumericVector v, int a, int) {
  return core::weight_value(W, row_of(v), a);
}

template <core::Score S> double score_fn(NumericVector v, int a, int b) {
  return core::score_value(S, row_of(v), a, b);
}

// The R functions of the methods, in the order of core's enums.
const OmegaFn omega_fns[] = {omega_const, omega_prop, omega_dich};
const LambdaFn lambda_fns[] = {lambda_entropy, lambda_demp,     lambda_dempMod,
                               lambda_coda,    lambda_codaNorm, lambda_prop};

} // namespace

// Part of the library's fixed interface, though nothing here calls it: the
// kernels use core::xlog, the one implementation.
double xlog(double x) { return core::xlog(x); }

double omega_const(NumericVector v, int a, int b) {
  return weight_fn<core::W_CNST>(v, a, b);
}
double omega_prop(NumericVector v, int a, int b) {
  return weight_fn<core::W_PROP>(v, a, b);
}
double omega_dich(NumericVector v, int a, int b) {
  return weight_fn<core::W_DICH>(v, a, b);
}
double lambda_prop(NumericVector v, int a, int b) {
  return score_fn<core::S_PROP>(v, a, b);
}
double lambda_entropy(NumericVector v, int a, int b) {
  return score_fn<core::S_ENTR>(v, a, b);
}
double lambda_demp(NumericVector v, int a, int b) {
  return score_fn<core::S_DEMP>(v, a, b);
}
double lambda_dempMod(NumericVector v, int a, int b) {
  return score_fn<core::S_DEMP_MOD>(v, a, b);
}
double lambda_coda(NumericVector v, int a, int b) {
  return score_fn<core::S_CODA>(v, a, b);
}
double lambda_codaNorm(NumericVector v, int a, int b) {
  return score_fn<core::S_CODA_NORM>(v, a, b);
}

core::Weight weight_named(const String &name) {
  return by_name(name, core::weight_named);
}

core::Score score_named(const String &name) { return by_name(name, core::score_named); }

OmegaFn get_omega(String name) {
  try {
    return omega_fns[weight_named(name)];
  } catch (const core::unknown_name &) {
    return nullptr;
  }
}

LambdaFn get_lambda(String name) {
  try {
    return lambda_fns[score_named(name)];
  } catch (const core::unknown_name &) {
    return nullptr;
  }
}

core::Weight weight_of(OmegaFn omega) {
  for (std::size_t w = 0; w < std::size(omega_fns); ++w)
    if (omega == omega_fns[w]) return core::Weight(w);
  throw std::invalid_argument("no weighting function was given");
}

core::Score score_of(LambdaFn lambda) {
  for (std::size_t s = 0; s < std::size(lambda_fns); ++s)
    if (lambda == lambda_fns[s]) return core::Score(s);
  throw std::invalid_argument("no score function was given");
}

// The score is resolved first, as the tables have always been read.
Methods resolve_methods(String omega, String lambda) {
  LambdaFn score = lambda_fns[score_named(lambda)];
  OmegaFn weight = omega_fns[weight_named(omega)];
  return Methods{weight, score};
}

} // namespace kelvra
