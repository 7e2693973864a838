// A sum of doubles kept exactly and rounded once: the correctly rounded
// value of the sum of its terms, whatever their order and however they were
// split among accumulators (threads, row blocks, machines) and merged.
//
// Fixed point over the whole double range: chunk i holds bits 32 i to
// 32 i + 31 of the sum in units of 2^-1074 (the smallest subnormal), so a
// term lands in three chunks by integer additions, and the signed 64-bit
// chunks absorb 2^30 terms before their carries must be passed on.
#ifndef KELVRA_EXACT_SUM_H
#define KELVRA_EXACT_SUM_H

#include <cstdint>
#include <cstring>

namespace kelvra {
namespace core {

class ExactSum {
public:
  ExactSum() { clear(); }

  void clear();

  void add(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const unsigned field = static_cast<unsigned>(bits >> 52) & 0x7ff;
    if (field == 0x7ff) return add_special(bits);
    std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
    // position of the mantissa's lowest bit, from 2^-1074
    unsigned at = 0;
    if (field != 0) {
      m |= std::uint64_t(1) << 52;
      at = field - 1;
    }
    if (m == 0) return;
    const unsigned __int128 v = static_cast<unsigned __int128>(m) << (at & 31);
    const std::int64_t lo = static_cast<std::int64_t>(v & 0xffffffffu),
                       mid = static_cast<std::int64_t>((v >> 32) & 0xffffffffu),
                       hi = static_cast<std::int64_t>(v >> 64);
    std::int64_t *c = chunk + (at >> 5);
    if (bits >> 63) {
      c[0] -= lo;
      c[1] -= mid;
      c[2] -= hi;
    } else {
      c[0] += lo;
      c[1] += mid;
      c[2] += hi;
    }
    if (++pending == carry_every) carry();
  }

  // This sum plus other's, exactly.
  void merge(const ExactSum &other);

  // The correctly rounded sum (round to nearest, ties to even): NaN when a
  // term was NaN or terms of both infinities were added, an infinity when
  // one was, +0 for an exact zero, an infinity when the exact sum rounds
  // beyond the largest double.
  double value() const;

  static const int chunks = 67;

private:
  static const std::int64_t carry_every = std::int64_t(1) << 30;
  void add_special(std::uint64_t bits);
  // Every chunk but the top one into [0, 2^32), the top one signed.
  void carry();

  std::int64_t chunk[chunks];
  std::int64_t pending;
  bool nan, plus_inf, minus_inf;
};

} // namespace core
} // namespace kelvra

#endif
