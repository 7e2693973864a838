// Hartigan's dip with the arithmetic of diptest's C routine: distances are
// kept in units of 1 / n (divided out once at the end), and the distance
// that decides the modal interval is formed in long double, as diptest
// forms it; the dip itself is in double. Same operations in the same order,
// so that the value is diptest's to the bit.
#include "dip.h"

#include <algorithm>
#include <cmath>

namespace kelvra {
namespace core {

namespace {

typedef std::ptrdiff_t pos; // signed: differences of positions go below zero
typedef long double wide;

// For each j, the knot before j on the greatest convex minorant of the
// points (x[i], i), i <= j: found by walking back the knots of j - 1.
void minorant_links(const double *x, pos n, pos *mn) {
  mn[0] = 0;
  for (pos j = 1; j < n; ++j) {
    pos m = j - 1;
    while (m != 0) {
      const pos mm = mn[m];
      if ((x[j] - x[m]) * (m - mm) < (x[m] - x[mm]) * (j - m)) break;
      m = mm;
    }
    mn[j] = m;
  }
}

// For each k, the knot after k on the least concave majorant of the points
// (x[i], i), i >= k.
void majorant_links(const double *x, pos n, pos *mj) {
  mj[n - 1] = n - 1;
  for (pos k = n - 2; k >= 0; --k) {
    pos m = k + 1;
    while (m != n - 1) {
      const pos mm = mj[m];
      if ((x[k] - x[m]) * (m - mm) < (x[m] - x[mm]) * (k - m)) break;
      m = mm;
    }
    mj[k] = m;
  }
}

// The largest distance (at least 1) between the minorant's segments from
// gcm[first + 1] to gcm[first] ... up to the knot at `last` and the
// empirical distribution within them.
double minorant_dip(const double *x, const pos *gcm, pos first, pos last) {
  double dip = 0;
  for (pos j = first; j < last; ++j) {
    double most = 1;
    const pos b = gcm[j + 1], e = gcm[j];
    if (e - b > 1 && x[e] != x[b]) {
      const double slope = (e - b) / (x[e] - x[b]);
      for (pos r = b; r <= e; ++r) {
        const double t = (r - b + 1) - (x[r] - x[b]) * slope;
        if (most < t) most = t;
      }
    }
    if (dip < most) dip = most;
  }
  return dip;
}

// The same for the majorant's segments lcm[k] to lcm[k + 1].
double majorant_dip(const double *x, const pos *lcm, pos first, pos last) {
  double dip = 0;
  for (pos k = first; k < last; ++k) {
    double most = 1;
    const pos b = lcm[k], e = lcm[k + 1];
    if (e - b > 1 && x[e] != x[b]) {
      const double slope = (e - b) / (x[e] - x[b]);
      for (pos r = b; r <= e; ++r) {
        const double t = (x[r] - x[b]) * slope - (r - b - 1);
        if (most < t) most = t;
      }
    }
    if (dip < most) dip = most;
  }
  return dip;
}

// Sorts the n finite values x: each into one of n buckets of equal width
// between the least and the greatest, then insertion, which moves a value
// only within its bucket: O(n) in all while no bucket holds more than
// `crowded` values. std::sort where buckets would not pay, where the width
// is not a finite positive number, or where a bucket is crowded.
const index_t crowded = 32;

void sort_values(double *x, index_t n, DipWorkspace &work) {
  if (n < 32) return std::sort(x, x + n);
  double lo = x[0], hi = x[0];
  for (index_t i = 1; i < n; ++i) {
    lo = std::min(lo, x[i]);
    hi = std::max(hi, x[i]);
  }
  const double width = hi - lo;
  if (!(width > 0) || !std::isfinite(width)) return std::sort(x, x + n);
  const double scale = double(n) / width;
  const auto bucket = [&](double v) {
    const index_t b = index_t((v - lo) * scale);
    return b < n ? b : n - 1;
  };
  std::vector<index_t> &end = work.bucket_end;
  end.assign(n + 1, 0);
  work.spread.resize(n);
  double *spread = work.spread.data();
  for (index_t i = 0; i < n; ++i)
    ++end[bucket(x[i]) + 1];
  // a crowded bucket (most values close together, a few far away) would make
  // the insertion quadratic
  if (*std::max_element(end.begin(), end.end()) > crowded) return std::sort(x, x + n);
  for (index_t b = 1; b <= n; ++b)
    end[b] += end[b - 1];
  for (index_t i = 0; i < n; ++i)
    spread[end[bucket(x[i])]++] = x[i];
  for (index_t i = 0; i < n; ++i) {
    const double v = spread[i];
    index_t j = i;
    for (; j > 0 && x[j - 1] > v; --j)
      x[j] = x[j - 1];
    x[j] = v;
  }
}

} // namespace

double dip_statistic(const double *x, index_t size, DipWorkspace &work) {
  if (size == 0) return 0;
  const pos n = static_cast<pos>(size);
  double dip = 1;
  if (n < 2 || x[n - 1] == x[0]) return dip / (2 * n);
  for (auto *v : {&work.minorant, &work.majorant, &work.gcm, &work.lcm})
    if (v->size() < size) v->resize(size);
  pos *mn = work.minorant.data(), *mj = work.majorant.data();
  pos *gcm = work.gcm.data(), *lcm = work.lcm.data();
  minorant_links(x, n, mn);
  majorant_links(x, n, mj);

  // the modal interval [low, high], narrowed each cycle until the hulls'
  // distance within it no longer exceeds the dip found outside it
  pos low = 0, high = n - 1;
  for (;;) {
    pos lg = 0; // gcm[0..lg]: the minorant's knots from high down to low
    for (gcm[0] = high; gcm[lg] > low; ++lg)
      gcm[lg + 1] = mn[gcm[lg]];
    pos ll = 0; // lcm[0..ll]: the majorant's knots from low up to high
    for (lcm[0] = low; lcm[ll] < high; ++ll)
      lcm[ll + 1] = mj[lcm[ll]];

    // the largest distance between the two hulls, and the knots (ig, ih)
    // where it falls; >= keeps the last of equal distances, as diptest does
    pos ig = lg, ih = ll;
    wide d = 0;
    if (lg != 1 || ll != 1) {
      pos ix = lg - 1, iv = 1;
      do {
        const pos g = gcm[ix], l = lcm[iv];
        wide dx;
        if (g > l) {
          const pos g1 = gcm[ix + 1];
          dx = (l - g1 + 1) -
               (static_cast<wide>(x[l]) - x[g1]) * (g - g1) / (x[g] - x[g1]);
          ++iv;
          if (dx >= d) {
            d = dx;
            ig = ix + 1;
            ih = iv - 1;
          }
        } else {
          const pos l1 = lcm[iv - 1];
          dx = (static_cast<wide>(x[g]) - x[l1]) * (l - l1) / (x[l] - x[l1]) -
               (g - l1 - 1);
          --ix;
          if (dx >= d) {
            d = dx;
            ig = ix + 1;
            ih = iv;
          }
        }
        if (ix < 0) ix = 0;
        if (iv > ll) iv = ll;
      } while (gcm[ix] != lcm[iv]);
    } else {
      d = 1;
    }
    if (d < dip) break;

    const double lower = minorant_dip(x, gcm, ig, lg);
    const double upper = majorant_dip(x, lcm, ih, ll);
    const double most = upper > lower ? upper : lower;
    if (dip < most) dip = most;
    // without a narrower interval the next cycle would repeat this one
    if (low == gcm[ig] && high == lcm[ih]) break;
    low = gcm[ig];
    high = lcm[ih];
  }
  return dip / (2 * n);
}

double dip_statistic(const double *sorted, index_t n) {
  DipWorkspace work;
  return dip_statistic(sorted, n, work);
}

double dip_of_unsorted(double *x, index_t n, DipWorkspace &work) {
  sort_values(x, n, work);
  return dip_statistic(x, n, work);
}

} // namespace core
} // namespace kelvra
