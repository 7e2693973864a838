// R-free: a few operations exactly as the value-changing compiler flags
// rewrite them, compiled with the flags of this build. Comparing the results
// with the same operations done by R tells, at load time, whether such a
// flag was on, even where no kernel of this build happens to change.
#ifndef KELVRA_PROBE_H
#define KELVRA_PROBE_H

#include "core.h"

namespace kelvra {
namespace core {

const index_t probe_inputs = 16;
const index_t probe_outputs = 12;

// out[j] for x[0 .. probe_inputs - 1]; see probe.cpp for each operation.
void arithmetic_probe(const double *x, double *out);

} // namespace core
} // namespace kelvra

#endif
