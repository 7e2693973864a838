// The nine weighting and score functions on one posterior row, and their
// lookup by method name.
#include "kelvra.h"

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

struct WeightEntry {
  const char *name;
  OmegaFn fn;
  core::Weight weight;
};
struct ScoreEntry {
  const char *name;
  LambdaFn fn;
  core::Score score;
};

// Lookup order as the method tables give it.
const WeightEntry weights[] = {{"cnst", omega_const, core::W_CNST},
                               {"prop", omega_prop, core::W_PROP},
                               {"dich", omega_dich, core::W_DICH}};
const ScoreEntry scores[] = {{"entr", lambda_entropy, core::S_ENTR},
                             {"demp", lambda_demp, core::S_DEMP},
                             {"demp.mod", lambda_dempMod, core::S_DEMP_MOD},
                             {"coda", lambda_coda, core::S_CODA},
                             {"coda.norm", lambda_codaNorm, core::S_CODA_NORM},
                             {"prop", lambda_prop, core::S_PROP}};

template <class Entry, std::size_t N>
std::string unknown_method(const char *family, const String &name,
                           const Entry (&table)[N]) {
  std::string msg = std::string("unknown ") + family + " method ";
  msg += name == NA_STRING ? std::string("NA")
                           : "\"" + std::string(name.get_cstring()) + "\"";
  msg += "; expected one of ";
  for (std::size_t i = 0; i < N; ++i)
    msg += (i ? ", \"" : "\"") + std::string(table[i].name) + "\"";
  return msg;
}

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

// Names compare as R strings: same characters, same encoding, whole word.
OmegaFn get_omega(String name) {
  for (const WeightEntry &e : weights)
    if (name == String(e.name)) return e.fn;
  return nullptr;
}

LambdaFn get_lambda(String name) {
  for (const ScoreEntry &e : scores)
    if (name == String(e.name)) return e.fn;
  return nullptr;
}

core::Weight weight_of(OmegaFn omega) {
  for (const WeightEntry &e : weights)
    if (omega == e.fn) return e.weight;
  throw std::invalid_argument("no weighting function was given");
}

core::Score score_of(LambdaFn lambda) {
  for (const ScoreEntry &e : scores)
    if (lambda == e.fn) return e.score;
  throw std::invalid_argument("no score function was given");
}

Methods resolve_methods(String omega, String lambda) {
  LambdaFn score = get_lambda(lambda);
  if (!score) throw std::invalid_argument(unknown_method("score", lambda, scores));
  OmegaFn weight = get_omega(omega);
  if (!weight) throw std::invalid_argument(unknown_method("weighting", omega, weights));
  return Methods{weight, score};
}

} // namespace kelvra
