// The method-name tables and their lookup, with the one message for a name
// that is not in them.
#include "names.h"

#include <cstddef>

namespace kelvra {
namespace core {

namespace {

template <class Method> struct Entry {
  const char *name;
  Method method;
};

const Entry<Weight> weights[] = {{"cnst", W_CNST}, {"prop", W_PROP}, {"dich", W_DICH}};
const Entry<Score> scores[] = {{"entr", S_ENTR},           {"demp", S_DEMP},
                               {"demp.mod", S_DEMP_MOD},   {"coda", S_CODA},
                               {"coda.norm", S_CODA_NORM}, {"prop", S_PROP}};
const Entry<gauss::Criterion> gaussians[] = {{"bhat", gauss::BHAT},
                                             {"ridge.ratio", gauss::RIDGE_RATIO},
                                             {"ridge.uni", gauss::RIDGE_UNI},
                                             {"demp", gauss::DEMP}};

template <class Method, std::size_t N>
Method named(const char *family, const std::string *name,
             const Entry<Method> (&table)[N]) {
  if (name)
    for (const Entry<Method> &e : table)
      if (*name == e.name) return e.method;
  std::string msg = std::string("unknown ") + family + " ";
  msg += name ? "\"" + *name + "\"" : std::string("NA");
  msg += "; expected one of ";
  for (std::size_t i = 0; i < N; ++i)
    msg += (i ? ", \"" : "\"") + std::string(table[i].name) + "\"";
  throw unknown_name(msg);
}

template <class Method, std::size_t N>
const char *name_of(Method m, const Entry<Method> (&table)[N]) {
  for (const Entry<Method> &e : table)
    if (e.method == m) return e.name;
  return "";
}

} // namespace

Weight weight_named(const std::string *name) {
  return named("weighting method", name, weights);
}
Score score_named(const std::string *name) { return named("score method", name, scores); }
gauss::Criterion gaussian_named(const std::string *name) {
  return named("Gaussian criterion", name, gaussians);
}

const char *weight_name(Weight w) { return name_of(w, weights); }
const char *score_name(Score s) { return name_of(s, scores); }

} // namespace core
} // namespace kelvra
