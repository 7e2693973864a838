/*
 * Gathers doubles into a wide fixed-point integer and rounds once, when the value is read. Merging
 * and reading first normalise the chunks, after which the top one alone carries the sign. NaN and
 * infinities bypass the chunks as flags that override the finite sum.
 */
#include "exact_sum.h"

#include <cmath>

namespace kelvra {
namespace core {

void ExactSum::clear() {
  for (std::int64_t &c : chunk)
    c = 0;
  pending = 0;
  nan = plus_inf = minus_inf = false;
}

void ExactSum::add_special(std::uint64_t bits) {
  if (bits & ((std::uint64_t(1) << 52) - 1))
    nan = true;
  else if (bits >> 63)
    minus_inf = true;
  else
    plus_inf = true;
}

void ExactSum::carry() {
  for (int i = 0; i + 1 < chunks; ++i) {
    // Going upward ripples a carry to the top in one pass: a chunk of -1 becomes 4294967295 and
    // passes -1 on.
    const std::int64_t up = chunk[i] >> 32; // floor, so what stays is >= 0
    chunk[i] &= 0xffffffff;
    chunk[i + 1] += up;
  }
  pending = 0;
}

void ExactSum::merge(const ExactSum &other) {
  // Copied because other is const and may be this object; carrying both first keeps the lower
  // chunks' sums from overflowing.
  ExactSum b = other;
  b.carry();
  carry();
  for (int i = 0; i < chunks; ++i)
    chunk[i] += b.chunk[i];
  carry();
  nan = nan || b.nan;
  plus_inf = plus_inf || b.plus_inf;
  minus_inf = minus_inf || b.minus_inf;
}

namespace {

int top_bit(unsigned __int128 v) {
  int h = -1;
  while (v) {
    v >>= 1;
    ++h;
  }
  return h;
}

} // namespace

double ExactSum::value() const {
  if (nan || (plus_inf && minus_inf)) return NAN;
  if (plus_inf) return INFINITY;
  if (minus_inf) return -INFINITY;
  ExactSum m = *this;
  m.carry();
  const bool negative = m.chunk[chunks - 1] < 0;
  if (negative) {
    for (std::int64_t &c : m.chunk)
      c = -c;
    // Negation took the lower chunks out of [0, 2^32).
    m.carry();
  }
  int j = chunks - 1;
  while (j >= 0 && m.chunk[j] == 0)
    --j;
  if (j < 0) return 0.0;
  // the top chunks as one window of up to 127 bits, its lowest at `base`
  const int lo = j >= 2 ? j - 2 : 0;
  unsigned __int128 window = 0;
  for (int i = j; i >= lo; --i)
    window = (window << 32) | static_cast<std::uint64_t>(m.chunk[i]);
  const int base = 32 * lo, hb = top_bit(window);
  double r;
  if (base + hb < 53) {
    // below 2^53 units of 2^-1074: a double as it stands
    r = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(window)), -1074);
  } else {
    // Never negative: when lo > 0 the window's top chunk is nonzero, so hb >= 64.
    const int shift = hb - 53; // window bits below the 54 kept
    bool sticky = (window & ((static_cast<unsigned __int128>(1) << shift) - 1)) != 0;
    for (int i = 0; i < lo && !sticky; ++i)
      sticky = m.chunk[i] != 0;
    const std::uint64_t kept = static_cast<std::uint64_t>(window >> shift);
    std::uint64_t mant = kept >> 1;
    // Ties go to even: a window of 2^53 + 1 keeps mant 2^52, 2^53 + 3 gives 2^52 + 2.
    if ((kept & 1) && (sticky || (mant & 1))) ++mant;
    r = std::ldexp(static_cast<double>(mant), base + shift + 1 - 1074);
  }
  return negative ? -r : r;
}

} // namespace core
} // namespace kelvra
