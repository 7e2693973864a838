// How a door's users number things, for the core's messages: R counts rows,
// components, clusters and merges from 1, Python from 0.
#ifndef KELVRA_NAMING_H
#define KELVRA_NAMING_H

#include "core.h"

#include <string>

namespace kelvra {
namespace core {

// The argument's name (`x`) and the number of its first row, which is also
// the number of the first component, cluster and merge (1 in R, 0 in
// Python).
struct Naming {
  std::string arg;
  index_t first_row;
  // The 0-based position i as the door's users number it; no position
  // (index_t(-1)) is the number before the first.
  std::string number(index_t i) const {
    return std::to_string(static_cast<long long>(i) + static_cast<long long>(first_row));
  }
};

} // namespace core
} // namespace kelvra

#endif
