// The method-name lookup of the R door: R strings onto the core's tables.
#include "kelvra.h"

#include "core/names.h"

namespace kelvra {

core::Weight weight_named(const String &name) {
  return by_name(name, core::weight_named);
}

core::Score score_named(const String &name) { return by_name(name, core::score_named); }

// The score is resolved first, as the tables have always been read.
MethodPair methods_named(const String &omega, const String &lambda) {
  const core::Score s = score_named(lambda);
  return MethodPair{weight_named(omega), s};
}

} // namespace kelvra
