// The multiplicative replacement of the zeros of a posterior matrix, for
// the log-ratio scores: written once here, so that R and Python give the
// same values to the bit. R-free; the doors validate `delta`'s type and
// hand in how their users name the matrix and count its rows.
#ifndef KELVRA_ZEROS_H
#define KELVRA_ZEROS_H

#include "core.h"
#include "naming.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace kelvra {
namespace core {

// Zeros and subnormal values alike: the log ratio of 1 to either is not a
// finite double, so both are replaced.
inline bool underflowed(double x) { return std::fabs(x) < DBL_MIN; }

// The most a default `delta` may move a kept value, relative to itself.
const double kept_change = 1e-6;

// The default `delta` for the n x k column-major P: 0.65 times the smallest
// positive value kept, but small enough that no kept value of a row with
// zeros moves by more than kept_change of itself, and never below DBL_MIN.
// Throws std::invalid_argument for P without a positive value kept or with
// a row of zeros only. O(n k).
double default_delta(const double *P, index_t n, index_t k, const Naming &name);

// Replaces, in place, every zero and subnormal value of the n x k
// column-major P by `delta` (> 0), and multiplies the other values of its
// row by 1 - z delta / s (z the row's zeros, s the sum of its other values
// in row order): each row keeps its sum and the ratios of the values it
// keeps; rows without zeros are left as they are. Throws
// std::invalid_argument, before changing anything, for a row of zeros only
// or one where z delta is not less than s. O(n k).
void replace_zeros(double *P, index_t n, index_t k, double delta, const Naming &name);

} // namespace core
} // namespace kelvra

#endif
