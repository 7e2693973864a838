// fpc's default cutoffs of suggest_k()'s rules on a Gaussian hierarchy, in
// one table that both doors read: Hennig's cutoff of each Gaussian
// criterion for the "cutoff" rule, and those of the rules that test the
// data (a p-value for the dip rules, a prediction strength).
#ifndef KELVRA_RULE_CUTOFFS_H
#define KELVRA_RULE_CUTOFFS_H

#include "core.h"

#include <vector>

namespace kelvra {
namespace core {

struct RuleCutoff {
  const char *name;
  double cutoff;
};

// The criteria's cutoffs ("bhat", "ridge.ratio", "ridge.uni", "demp"), or
// with `tested` the tested rules' ("dip", "dip.tantrum", "predictive").
const std::vector<RuleCutoff> &default_cutoffs(bool tested);

} // namespace core
} // namespace kelvra

#endif
