#include "rule_cutoffs.h"

namespace kelvra {
namespace core {

const std::vector<RuleCutoff> &default_cutoffs(bool tested) {
  // a "ridge.uni" merge of a multimodal pair has a value below 0
  static const std::vector<RuleCutoff> criteria = {
      {"bhat", 0.1}, {"ridge.ratio", 0.2}, {"ridge.uni", 0}, {"demp", 0.025}};
  static const std::vector<RuleCutoff> rules = {
      {"dip", 0.05}, {"dip.tantrum", 0.05}, {"predictive", 0.75}};
  return tested ? rules : criteria;
}

} // namespace core
} // namespace kelvra
