#include "probe.h"

namespace kelvra {
namespace core {

// Each line is one operation that a flag licenses the compiler to change;
// the operands come from R, so nothing here can be folded at compile time.
void arithmetic_probe(const double *x, double *out) {
  // -freciprocal-math: a quotient by a constant becomes a product with its
  // rounded reciprocal, and quotients by one divisor share its reciprocal.
  out[0] = x[0] / 10.0;
  out[1] = x[1] / 10.0;
  out[2] = x[2] / x[5];
  out[3] = x[3] / x[5];
  out[4] = x[4] / x[5];
  // -fno-signed-zeros: x + 0 becomes x, which keeps the sign of -0.
  out[5] = x[6] + 0.0;
  // -fassociative-math: (x + y) - y becomes x.
  out[6] = (x[7] + x[8]) - x[8];
  // -ffinite-math-only, clang's -fno-honor-nans/-infinities: NaN tests
  // become false and Inf - Inf becomes 0.
  out[7] = std::isnan(x[9]) ? 1.0 : 0.0;
  out[8] = x[9] == x[9] ? 1.0 : 0.0;
  out[9] = x[10] - x[10];
  // Reassociation or vectorisation of a sum whose order matters.
  double s = 0.0;
  for (index_t i = 11; i < probe_inputs; ++i)
    s = x[i] + s;
  out[10] = s;
  // -fno-signed-zeros with -fno-trapping-math: 0 * x becomes 0.
  out[11] = 0.0 * x[10];
}

} // namespace core
} // namespace kelvra
