#include "merge_table.h"

#include <limits>
#include <stdexcept>

namespace kelvra {
namespace core {

MergeTable merge_table(const std::vector<Pair> &steps, index_t K) {
  if (steps.size() + 1 > K && !steps.empty())
    throw std::invalid_argument("a hierarchy of " + std::to_string(K) +
                                " components has at most " + std::to_string(K - 1) +
                                " merges, not " + std::to_string(steps.size()));
  MergeTable t;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const Pair &p = steps[s];
    const bool comparable = p.a >= 0;
    t.step.push_back(s + 1);
    t.clusters.push_back(K - s);
    t.joins.push_back(comparable ? Join{index_t(p.a), index_t(p.b)} : Join{0, 1});
    t.criterion.push_back(comparable ? p.value
                                     : std::numeric_limits<double>::quiet_NaN());
    t.comparable.push_back(comparable);
  }
  return t;
}

} // namespace core
} // namespace kelvra
