// The method names both doors accept, in the order their messages list them:
// the weights and scores of the pair criteria and the Gaussian criteria.
#ifndef KELVRA_NAMES_H
#define KELVRA_NAMES_H

#include "core.h"
#include "gaussian.h"

#include <stdexcept>
#include <string>

namespace kelvra {
namespace core {

// A name not in its table. `name` is null for a missing name (R's NA); the
// message lists the valid names.
struct unknown_name : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The method a name designates (whole word, exact bytes); throws
// unknown_name otherwise.
Weight weight_named(const std::string *name);
Score score_named(const std::string *name);
gauss::Criterion gaussian_named(const std::string *name);

// The name of a method, as the tables spell it.
const char *weight_name(Weight w);
const char *score_name(Score s);

} // namespace core
} // namespace kelvra

#endif
