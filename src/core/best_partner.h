// The bookkeeping of the best pair of a hierarchy level, for every builder
// that joins the first largest criterion again and again: each row's best
// partner (its first largest criterion), the first row of the largest of
// them, and the partners kept up to date after a merge by re-reading only
// what the merge changed. A row's candidates are whatever its criteria say:
// a criterion that is NaN never wins, so a builder that scans only part of
// a row hands NaN for the rest.
#ifndef KELVRA_BEST_PARTNER_H
#define KELVRA_BEST_PARTNER_H

#include "core.h"

#include <limits>
#include <utility>
#include <vector>

namespace kelvra {
namespace core {
namespace detail {

// A row's best partner: a position, or -1 where no criterion of its row
// beats the lowest double.
typedef long Partner;
const Partner no_partner = -1;
inline bool is_position(Partner p) { return p >= 0; }

// The first largest value(x) for x = 0 .. end-1 but `skip`, strictly
// compared, so that the first of equal values wins and NaN never does; no
// partner with the lowest double when none beats it.
template <class Value>
std::pair<Partner, double> first_largest(index_t end, index_t skip, Value value) {
  Partner p = no_partner;
  double v = std::numeric_limits<double>::lowest();
  for (index_t x = 0; x < end; ++x) {
    if (x == skip) continue;
    const double c = value(x);
    if (c > v) {
      v = c;
      p = Partner(x);
    }
  }
  return {p, v};
}

// The first row whose partner's value is the largest: since each partner
// is the first of its row, that row and partner are the first largest
// criterion in row order. -1 where no row has a partner.
inline long first_best_row(const std::vector<double> &partner_value) {
  long row = -1;
  double v = std::numeric_limits<double>::lowest();
  for (index_t r = 0; r < partner_value.size(); ++r)
    if (partner_value[r] > v) {
      v = partner_value[r];
      row = long(r);
    }
  return row;
}

// After the merge of positions lo < hi (the joined cluster at lo, later
// positions moved down by one), `changed` marks by new position the
// clusters whose criteria changed; value(a, x) is the criterion of row a at
// x, and find(a) reads row a again into partner[a] and partner_value[a].
// partner and partner_value still hold hi's entry on entry.
//
// A row that did not change keeps its criteria but those of the changed
// clusters. Its partner p had the first largest value v, so every other
// kept criterion is at most v and those before p below it: the first
// largest changed criterion wins if it beats v or, where p is kept, equals
// v before p; where p changed (or was merged) it wins if it equals v at or
// before p's place. Only otherwise is the row read again, so a hub that
// every row points to costs O(changed) a row, not O(k).
template <class Value, class Find>
void refresh_partners(std::vector<Partner> &partner, std::vector<double> &partner_value,
                      const std::vector<char> &changed, index_t lo, index_t hi,
                      Value value, Find find) {
  partner.erase(partner.begin() + hi);
  partner_value.erase(partner_value.begin() + hi);
  const index_t k = partner.size();
  std::vector<index_t> xs;
  for (index_t x = 0; x < k; ++x)
    if (changed[x]) xs.push_back(x);
  for (index_t a = 0; a < k; ++a) {
    if (changed[a]) {
      find(a);
      continue;
    }
    const Partner p = partner[a], place = p > Partner(hi) ? p - 1 : p;
    const bool lost =
        p == Partner(lo) || p == Partner(hi) || (is_position(p) && changed[place]);
    const double v = partner_value[a];
    Partner bx = no_partner;
    double bv = std::numeric_limits<double>::lowest();
    for (index_t x : xs) {
      const double c = value(a, x);
      if (c > bv) {
        bv = c;
        bx = Partner(x);
      }
    }
    const bool wins =
        is_position(bx) &&
        (bv > v || (bv == v && is_position(place) && (lost ? bx <= place : bx < place)));
    if (wins) {
      partner[a] = bx;
      partner_value[a] = bv;
    } else if (lost) {
      find(a);
    } else {
      partner[a] = place;
    }
  }
}

} // namespace detail
} // namespace core
} // namespace kelvra

#endif
