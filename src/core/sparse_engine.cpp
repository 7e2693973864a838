// The sparse pair engine: checks of the stored values, the criteria of
// pairs of sparse columns and the merges of a hierarchy on them.
//
// Which rows a pair's sums visit. With values >= 0 (checked), and r_i the
// row maximum (0 when the row holds nothing positive):
//
//   weight x score                     S walks                   W
//   cnst x entr                        rows of both columns      n
//   cnst x demp                        column b alone: count     n
//   cnst x prop                        column b alone: sum       n
//   prop x entr, demp, prop            rows of both columns      sum of a
//   dich x entr, prop                  rows of both columns      count of a
//   dich x demp                        rows of both, + zero rows count of a
//   any x demp.mod, coda, coda.norm    every row, or NaN         (as above)
//
// "Rows of both": the term vanishes where either value is 0 (entr gives
// +0 when one of the two is 0; a zero weight or a zero score times a finite
// factor is 0; a zero value dominates only a row of zeros). The counts of
// "dich" and "demp" are sums of ones, exact in any order; in a row of zeros
// every column dominates, so those rows are counted apart. The last three
// scores are NaN on a row where both values are 0, so a pair whose columns
// leave a row empty has a NaN criterion; otherwise every row is visited.
#include "sparse_engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace kelvra {
namespace core {

namespace {

// One column of the working matrix: where its rows and values are (the
// caller's arrays, or a joined column's own).
template <class I> struct Column {
  const I *rows;
  const double *values;
  index_t size;
};

template <class I> struct OwnedColumn {
  std::vector<I> rows;
  std::vector<double> values;
  Column<I> view() const { return Column<I>{rows.data(), values.data(), rows.size()}; }
};

enum Walk { ALONE, BOTH, EVERY };

Walk walk_of(Weight w, Score s) {
  if (s == S_DEMP_MOD || s == S_CODA || s == S_CODA_NORM) return EVERY;
  if (w == W_CNST && (s == S_DEMP || s == S_PROP)) return ALONE;
  return BOTH;
}

inline double dominance(double v, double row_max) { return v >= row_max ? 1.0 : 0.0; }

// One row's weight and score from the pair's two values and the row's
// maximum (read by "dich" and "demp" only).
template <Weight W, Score S> WeightScore term(double va, double vb, double row_max) {
  double w = 1.0;
  if (W == W_PROP) w = va;
  if (W == W_DICH) w = dominance(va, row_max);
  double s = 0.0;
  switch (S) {
  case S_ENTR: s = score_entr(va, vb); break;
  case S_DEMP: s = dominance(vb, row_max); break;
  case S_DEMP_MOD: s = score_demp_mod(va, vb); break;
  case S_CODA: s = score_coda(va, vb); break;
  case S_CODA_NORM: s = score_coda_norm(va, vb); break;
  case S_PROP: s = vb; break;
  }
  return WeightScore{w, s};
}

// S over the rows of both columns, in row order; "dich" x "demp" leaves the
// rows of zeros to the caller's count.
template <Weight W, Score S, class I>
double sum_over_both(const Column<I> &A, const Column<I> &B, const double *row_max) {
  double sum = 0.0;
  index_t x = 0, y = 0;
  while (x < A.size && y < B.size) {
    const I ra = A.rows[x], rb = B.rows[y];
    if (ra < rb) {
      ++x;
    } else if (rb < ra) {
      ++y;
    } else {
      const double m = row_max ? row_max[ra] : 0.0;
      if (!(W == W_DICH && S == S_DEMP && m == 0.0)) {
        const WeightScore t = term<W, S>(A.values[x], B.values[y], m);
        const double p = t.w * t.s;
        sum = p + sum;
      }
      ++x;
      ++y;
    }
  }
  return sum;
}

// S over every row, in row order, when the two columns leave none out;
// else n + 1 (the caller's NaN), found before any term is formed.
template <Weight W, Score S, class I>
double sum_over_every(const Column<I> &A, const Column<I> &B, index_t n,
                      const double *row_max, bool *empty_row) {
  // the union has at most this many rows
  if (A.size + B.size < n) {
    *empty_row = true;
    return 0.0;
  }
  index_t x = 0, y = 0, seen = 0;
  while (x < A.size || y < B.size) {
    const I ra = x < A.size ? A.rows[x] : I(n), rb = y < B.size ? B.rows[y] : I(n);
    seen += 1;
    if (ra < rb)
      ++x;
    else if (rb < ra)
      ++y;
    else
      ++x, ++y;
  }
  *empty_row = seen < n;
  if (*empty_row) return 0.0;
  double sum = 0.0;
  x = 0, y = 0;
  for (index_t i = 0; i < n; ++i) {
    double va = 0.0, vb = 0.0;
    if (x < A.size && index_t(A.rows[x]) == i) va = A.values[x++];
    if (y < B.size && index_t(B.rows[y]) == i) vb = B.values[y++];
    const WeightScore t = term<W, S>(va, vb, row_max ? row_max[i] : 0.0);
    const double p = t.w * t.s;
    sum = p + sum;
  }
  return sum;
}

// Rows per block of sums_by_rows(): the block's values are gathered into
// rows of its own, so the extra memory is a block's, not the matrix's.
const index_t rows_per_block = index_t(1) << 16;

// The S of sum_over_both() for every ordered pair at once, row by row: each
// row adds to the cell of every ordered pair of its stored values (the
// diagonal too), and the rows come in order, so each cell's sum is formed
// in row order as the pair's own walk forms it. S is k x k, cell (a, b) at
// a + b * k, all +0 on entry. O(sum over rows of their stored values
// squared + k per block of rows), against O(k x stored values) pair by
// pair.
template <Weight W, Score S, class I>
void sums_by_rows(const std::vector<Column<I>> &cols, index_t n, const double *row_max,
                  double *sums) {
  const index_t k = cols.size();
  std::vector<index_t> cursor(k, 0), start(rows_per_block + 1);
  std::vector<std::uint32_t> at;
  std::vector<double> value;
  for (index_t from = 0; from < n; from += rows_per_block) {
    const index_t to = std::min(n, from + rows_per_block), rows = to - from;
    // the block's values by row, each row's in column order
    std::fill(start.begin(), start.end(), 0);
    for (index_t c = 0; c < k; ++c) {
      const Column<I> &col = cols[c];
      for (index_t x = cursor[c]; x < col.size && index_t(col.rows[x]) < to; ++x)
        ++start[index_t(col.rows[x]) - from + 1];
    }
    for (index_t r = 0; r < rows; ++r)
      start[r + 1] += start[r];
    at.resize(start[rows]);
    value.resize(start[rows]);
    std::vector<index_t> next(start.begin(), start.begin() + rows);
    for (index_t c = 0; c < k; ++c) {
      const Column<I> &col = cols[c];
      index_t &x = cursor[c];
      for (; x < col.size && index_t(col.rows[x]) < to; ++x) {
        const index_t e = next[index_t(col.rows[x]) - from]++;
        at[e] = std::uint32_t(c);
        value[e] = col.values[x];
      }
    }
    for (index_t r = 0; r < rows; ++r) {
      const double m = row_max ? row_max[from + r] : 0.0;
      if (W == W_DICH && S == S_DEMP && m == 0.0) continue;
      for (index_t x = start[r]; x < start[r + 1]; ++x)
        for (index_t y = start[r]; y < start[r + 1]; ++y) {
          const WeightScore t = term<W, S>(value[x], value[y], m);
          const double p = t.w * t.s;
          double &cell = sums[at[x] + at[y] * k];
          cell = p + cell;
        }
    }
  }
}

// S of (b, c) and of (c, b) for every column b, over the rows of both, with
// c's rows laid out beforehand (where[i]: c's entry in row i, or `none`):
// each column b is read once in row order, so the cost is the stored
// values, not k times c's. Cells of c itself are left alone.
template <Weight W, Score S, class I>
void sums_with(const std::vector<Column<I>> &cols, index_t c, const index_t *where,
               const double *row_max, double *to_c, double *from_c) {
  const Column<I> &C = cols[c];
  for (index_t b = 0; b < cols.size(); ++b) {
    if (b == c) continue;
    const Column<I> &B = cols[b];
    double into = 0.0, out = 0.0;
    for (index_t y = 0; y < B.size; ++y) {
      const index_t i = index_t(B.rows[y]), x = where[i];
      if (x == index_t(-1)) continue;
      const double m = row_max ? row_max[i] : 0.0;
      if (W == W_DICH && S == S_DEMP && m == 0.0) continue;
      const WeightScore t = term<W, S>(B.values[y], C.values[x], m);
      const double p = t.w * t.s;
      into = p + into;
      const WeightScore u = term<W, S>(C.values[x], B.values[y], m);
      const double q = u.w * u.s;
      out = q + out;
    }
    to_c[b] = into;
    from_c[b] = out;
  }
}

// A zero computed at run time, so that a NaN made from it is the NaN the
// dense sums make (the compiler's folded NaN may differ in sign).
volatile double run_time_zero = 0.0;

// The working matrix of one call: its columns in position order, what each
// column's criteria need of it alone, and the row maxima where a method
// reads whole rows.
template <class I> class SparseWork {
public:
  SparseWork(Weight w, Score s, const SparseColumns<I> &P)
      : w(w), s(s), n(P.n), walk(walk_of(w, s)), whole_rows(reads_whole_rows(w, s)) {
    for (index_t c = 0; c < P.k; ++c) {
      const index_t from = index_t(P.starts[c]), to = index_t(P.starts[c + 1]);
      cols.push_back(Column<I>{P.rows + from, P.values + from, to - from});
      owned.push_back(nullptr);
    }
    sums.resize(P.k);
    counts.resize(P.k);
    pick();
    if (whole_rows) row_max.resize(n);
    refresh_rows();
    for (index_t c = 0; c < P.k; ++c)
      describe(c);
  }

  index_t size() const { return cols.size(); }

  // The numerator of C(a, b) (its S; NaN where a row is left empty under
  // the last three scores), and C itself: the numerator over a's weight sum.
  double numerator(index_t a, index_t b) const {
    const double *m = whole_rows ? row_max.data() : nullptr;
    switch (walk) {
    case ALONE: return s == S_DEMP ? counts[b] : sums[b];
    case BOTH: return with_extra(both(cols[a], cols[b], m));
    case EVERY: {
      bool empty_row = false;
      const double S = every(cols[a], cols[b], n, m, &empty_row);
      return empty_row ? term_of_zeros() : S;
    }
    }
    return 0.0;
  }
  double value(double numerator, index_t a) const { return numerator / weight_sum(a); }
  double criterion(index_t a, index_t b) const { return value(numerator(a, b), a); }

  // Every numerator, the diagonal included, into out (cell (a, b) at a + b
  // * k); for pairs summed over the rows of both, all at once row by row.
  void all_numerators(double *out) const {
    const index_t k = size();
    if (walk != BOTH) {
      for (index_t b = 0; b < k; ++b)
        for (index_t a = 0; a < k; ++a)
          out[a + b * k] = numerator(a, b);
      return;
    }
    std::fill(out, out + k * k, 0.0);
    by_rows(cols, n, whole_rows ? row_max.data() : nullptr, out);
    for (index_t c = 0; c < k * k; ++c)
      out[c] = with_extra(out[c]);
  }

  void all_criteria(double *out) const {
    const index_t k = size();
    all_numerators(out);
    for (index_t b = 0; b < k; ++b)
      for (index_t a = 0; a < k; ++a)
        out[a + b * k] = value(out[a + b * k], a);
  }

  // The numerators of (b, c) into to_c[b] and of (c, b) into from_c[b], for
  // every b but c.
  void numerators_with(index_t c, double *to_c, double *from_c) {
    const index_t k = size();
    if (walk != BOTH) {
      for (index_t b = 0; b < k; ++b)
        if (b != c) {
          to_c[b] = numerator(b, c);
          from_c[b] = numerator(c, b);
        }
      return;
    }
    const Column<I> &C = cols[c];
    where.resize(n, index_t(-1));
    for (index_t x = 0; x < C.size; ++x)
      where[index_t(C.rows[x])] = x;
    with_one(cols, c, where.data(), whole_rows ? row_max.data() : nullptr, to_c, from_c);
    for (index_t x = 0; x < C.size; ++x)
      where[index_t(C.rows[x])] = index_t(-1);
    for (index_t b = 0; b < k; ++b)
      if (b != c) {
        to_c[b] = with_extra(to_c[b]);
        from_c[b] = with_extra(from_c[b]);
      }
  }

  // Whether a merge leaves every pair without the joined column as it was
  // but those with both columns in a row whose maximum it raised (and the
  // weight sums): sum merges of the pairs summed over the rows of both.
  bool merges_touch_rows(bool product) const {
    return whole_rows && !product && walk == BOTH;
  }

  // The ordered pairs (x, y), x != y, of positions with values in a row
  // whose maximum the last merge raised; each once. O(stored values).
  std::vector<std::pair<index_t, index_t>> pairs_in_raised_rows() {
    std::vector<std::pair<index_t, index_t>> pairs;
    if (raised.empty()) return pairs;
    std::vector<char> mark(n, 0);
    for (index_t i : raised)
      mark[i] = 1;
    std::vector<std::pair<index_t, index_t>> found; // (row, position)
    for (index_t c = 0; c < size(); ++c)
      for (index_t x = 0; x < cols[c].size; ++x)
        if (mark[index_t(cols[c].rows[x])])
          found.push_back({index_t(cols[c].rows[x]), c});
    std::stable_sort(
        found.begin(), found.end(),
        [](const std::pair<index_t, index_t> &u, const std::pair<index_t, index_t> &v) {
          return u.first < v.first;
        });
    const index_t k = size();
    std::vector<char> seen(k * k, 0);
    for (index_t from = 0; from < found.size();) {
      index_t to = from;
      while (to < found.size() && found[to].first == found[from].first)
        ++to;
      for (index_t x = from; x < to; ++x)
        for (index_t y = from; y < to; ++y) {
          const index_t a = found[x].second, b = found[y].second;
          if (a == b || seen[a + b * k]) continue;
          seen[a + b * k] = 1;
          pairs.push_back({a, b});
        }
      from = to;
    }
    return pairs;
  }

  double weight_of(index_t a) const { return weight_sum(a); }

  // Joins positions a and b into min(a, b), the later ones moving down.
  void merge(index_t a, index_t b, bool product) {
    std::unique_ptr<OwnedColumn<I>> joined(new OwnedColumn<I>);
    join(cols[a], cols[b], product, *joined);
    const index_t lo = std::min(a, b), hi = std::max(a, b);
    cols[lo] = joined->view();
    owned[lo].reset(joined.release());
    cols.erase(cols.begin() + hi);
    owned.erase(owned.begin() + hi);
    sums.erase(sums.begin() + hi);
    counts.erase(counts.begin() + hi);
    if (whole_rows) {
      if (product)
        refresh_rows();
      else
        raise_rows(cols[lo]);
      for (index_t c = 0; c < size(); ++c)
        describe(c);
    } else {
      describe(lo);
    }
  }

  // Whether a merge can change the criteria of pairs it does not touch.
  bool merges_change_all() const { return whole_rows; }

private:
  typedef double (*BothFn)(const Column<I> &, const Column<I> &, const double *);
  typedef double (*EveryFn)(const Column<I> &, const Column<I> &, index_t, const double *,
                            bool *);
  typedef void (*RowsFn)(const std::vector<Column<I>> &, index_t, const double *,
                         double *);
  typedef void (*WithFn)(const std::vector<Column<I>> &, index_t, const index_t *,
                         const double *, double *, double *);
  struct Kernels {
    BothFn both;
    EveryFn every;
    RowsFn rows;
    WithFn with;
  };
  template <Weight W, Score S> struct Pick {
    static Kernels get() {
      return Kernels{&sum_over_both<W, S, I>, &sum_over_every<W, S, I>,
                     &sums_by_rows<W, S, I>, &sums_with<W, S, I>};
    }
  };

  void pick() {
    const Kernels f = select_method<Pick>(w, s);
    both = f.both;
    every = f.every;
    by_rows = f.rows;
    with_one = f.with;
  }

  double weight_sum(index_t a) const {
    switch (w) {
    case W_CNST: return double(n);
    case W_PROP: return sums[a];
    case W_DICH: return counts[a];
    }
    return 0.0;
  }

  // The rows of zeros that "dich" x "demp" counts apart.
  double with_extra(double S) const {
    if (w == W_DICH && s == S_DEMP) S = S + double(zero_rows);
    return S;
  }

  // The NaN a row of two zeros gives the last three scores.
  double term_of_zeros() const {
    const double z = run_time_zero;
    switch (s) {
    case S_DEMP_MOD: return score_demp_mod(z, z);
    case S_CODA: return score_coda(z, z);
    default: return score_coda_norm(z, z);
    }
  }

  // The row-order sum of column c's values and the count of the rows it
  // dominates (those of zeros included).
  void describe(index_t c) {
    const Column<I> &col = cols[c];
    double sum = 0.0;
    for (index_t x = 0; x < col.size; ++x)
      sum = sum + col.values[x];
    sums[c] = sum;
    if (!whole_rows) return;
    index_t count = zero_rows;
    for (index_t x = 0; x < col.size; ++x) {
      const double m = row_max[col.rows[x]];
      if (m != 0.0 && col.values[x] >= m) ++count;
    }
    counts[c] = double(count);
  }

  void refresh_rows() {
    if (!whole_rows) return;
    std::fill(row_max.begin(), row_max.end(), 0.0);
    for (const Column<I> &col : cols)
      raise_rows(col);
  }

  // After a sum merge the joined value is at least either part, so a row's
  // maximum is the larger of the old one and the joined value.
  void raise_rows(const Column<I> &col) {
    raised.clear();
    for (index_t x = 0; x < col.size; ++x) {
      double &m = row_max[col.rows[x]];
      if (col.values[x] > m) {
        m = col.values[x];
        raised.push_back(index_t(col.rows[x]));
      }
    }
    zero_rows = 0;
    for (index_t i = 0; i < n; ++i)
      if (row_max[i] == 0.0) ++zero_rows;
  }

  // The joined column, value for value what the dense merge stores: the
  // sum where either is stored (v + 0 for one), the product where both
  // are, and a one-sided product only where it is -0 (v * +0 is +0, a
  // value not stored, unless v is -0).
  static void join(const Column<I> &A, const Column<I> &B, bool product,
                   OwnedColumn<I> &out) {
    index_t x = 0, y = 0;
    const I end = std::numeric_limits<I>::max();
    while (x < A.size || y < B.size) {
      const I ra = x < A.size ? A.rows[x] : end, rb = y < B.size ? B.rows[y] : end;
      const I r = std::min(ra, rb);
      const double va = ra == r ? A.values[x++] : 0.0;
      const double vb = rb == r ? B.values[y++] : 0.0;
      const double v = product ? va * vb : va + vb;
      if (product && (ra != rb) && !std::signbit(v)) continue;
      out.rows.push_back(r);
      out.values.push_back(v);
    }
  }

  Weight w;
  Score s;
  index_t n;
  Walk walk;
  bool whole_rows;
  BothFn both = nullptr;
  EveryFn every = nullptr;
  RowsFn by_rows = nullptr;
  WithFn with_one = nullptr;
  // row -> entry of the column whose pairs are being formed
  // (numerators_with())
  std::vector<index_t> where;
  // the rows whose maximum the last sum merge raised
  std::vector<index_t> raised;
  std::vector<Column<I>> cols;
  std::vector<std::shared_ptr<OwnedColumn<I>>> owned;
  std::vector<double> sums, counts, row_max;
  index_t zero_rows = 0;
};

// Each position's best partner: its first largest criterion, or none.
struct Partner {
  long b;
  double value;
};

} // namespace

template <class I> SparseCheck check_sparse(const SparseColumns<I> &P) {
  const index_t n = P.n, k = P.k;
  if (P.starts[0] != 0) throw std::invalid_argument("the column starts must begin at 0");
  for (index_t c = 0; c < k; ++c) {
    if (P.starts[c + 1] < P.starts[c])
      throw std::invalid_argument("the column starts must not decrease");
    for (index_t x = index_t(P.starts[c]); x < index_t(P.starts[c + 1]); ++x) {
      if (P.rows[x] < 0 || index_t(P.rows[x]) >= n)
        throw std::invalid_argument("every row index must lie between 0 and n - 1");
      if (x > index_t(P.starts[c]) && !(P.rows[x - 1] < P.rows[x]))
        throw std::invalid_argument(
            "the row indices of a column must increase, each stored once");
    }
  }
  SparseCheck c;
  InputCheck &f = c.found;
  std::vector<double> row_sums(n, 0.0);
  index_t zeros = 0;
  for (index_t j = 0; j < k; ++j)
    for (index_t x = index_t(P.starts[j]); x < index_t(P.starts[j + 1]); ++x) {
      const index_t i = index_t(P.rows[x]), at = j * n + i;
      const double v = P.values[x];
      row_sums[i] = row_sums[i] + v;
      if (v == 0.0)
        ++zeros;
      else if (std::fabs(v) < DBL_MIN)
        ++f.subnormals;
      if (std::isnan(v)) {
        if (f.first_nan == InputCheck::none) f.first_nan = at;
        continue;
      }
      if (std::isinf(v) && f.first_infinite == InputCheck::none) f.first_infinite = at;
      if (!(v >= -probability_slack && v <= 1.0 + probability_slack) &&
          f.first_outside == InputCheck::none)
        f.first_outside = at;
      if (v < 0.0 && c.first_negative == InputCheck::none) c.first_negative = at;
    }
  f.zeros = n * k - P.stored() + zeros;
  for (index_t i = 0; i < n; ++i) {
    if (sums_to_one(row_sums[i], k)) continue;
    if (f.rows_off++ == 0) {
      f.first_row_off = i;
      f.first_row_sum = row_sums[i];
    }
  }
  return c;
}

template <class I>
void sparse_criterion_table(Weight w, Score s, const SparseColumns<I> &P, double *out,
                            const Poll &poll) {
  const index_t k = P.k;
  if (k == 0) return;
  SparseWork<I> work(w, s, P);
  work.all_criteria(out);
  if (poll) poll(Progress{0, 1.0, 1.0});
}

template <class I>
std::vector<Pair>
sparse_merge_sequence(Weight w, Score s, const SparseColumns<I> &P, bool product,
                      const Poll &poll,
                      const std::function<void(const Pair &)> &after_merge) {
  std::vector<Pair> steps;
  const index_t k = P.k;
  if (k < 2) return steps;
  SparseWork<I> work(w, s, P);
  // numerators of the criteria by slot: position a's with b at slot[a] * k
  // + slot[b], C(a, b) being work.value(it, a); a merge drops the higher
  // position's slot, so nothing of the table moves
  std::vector<double> table(k * k, 0.0);
  std::vector<index_t> slot(k);
  for (index_t c = 0; c < k; ++c)
    slot[c] = c;
  const auto cell = [&](index_t a, index_t b) -> double & {
    return table[slot[a] * k + slot[b]];
  };
  std::vector<Partner> partner(k);
  // the first largest criterion of row a, strictly greater winning: the
  // search's tie rule, read in the order of b
  const auto find_partner = [&](index_t a) {
    Partner p{-1, no_pair().value};
    for (index_t b = 0; b < work.size(); ++b) {
      if (b == a) continue;
      const double v = work.value(cell(a, b), a);
      if (v > p.value) p = Partner{long(b), v};
    }
    partner[a] = p;
  };
  const auto best = [&]() {
    Pair p = no_pair();
    for (index_t a = 0; a < work.size(); ++a)
      if (partner[a].b >= 0 && partner[a].value > p.value)
        p = Pair{long(a), partner[a].b, partner[a].value};
    return p;
  };
  std::vector<double> cells, to_lo, from_lo, weights;
  const auto all_over = [&]() {
    const index_t c = work.size();
    cells.resize(c * c);
    work.all_numerators(cells.data());
    for (index_t a = 0; a < c; ++a)
      for (index_t b = 0; b < c; ++b)
        cell(a, b) = cells[a + b * c];
    for (index_t a = 0; a < c; ++a)
      find_partner(a);
  };
  Progress at{0, 0.0, double(k - 1)};
  all_over();
  if (poll) poll(at);
  std::vector<char> rescan;
  for (index_t level = k;; --level) {
    const Pair p = best();
    steps.push_back(p);
    if (level == 2) break;
    if (p.a < 0) throw no_comparable_pair(level);
    const index_t lo = std::min(index_t(p.a), index_t(p.b));
    const index_t hi = std::max(index_t(p.a), index_t(p.b));
    const bool by_rows = work.merges_touch_rows(product);
    if (by_rows) {
      weights.resize(work.size());
      for (index_t a = 0; a < work.size(); ++a)
        weights[a] = work.weight_of(a);
      weights.erase(weights.begin() + hi);
    }
    work.merge(index_t(p.a), index_t(p.b), product);
    slot.erase(slot.begin() + hi);
    partner.erase(partner.begin() + hi);
    if (work.merges_change_all() && !by_rows) {
      all_over();
    } else {
      const index_t c = work.size();
      to_lo.resize(c);
      from_lo.resize(c);
      work.numerators_with(lo, to_lo.data(), from_lo.data());
      for (index_t b = 0; b < c; ++b)
        if (b != lo) cell(lo, b) = from_lo[b], cell(b, lo) = to_lo[b];
      // rows of positions whose other criteria changed: read again whole
      rescan.assign(c, 0);
      rescan[lo] = 1;
      if (by_rows) {
        for (const std::pair<index_t, index_t> &xy : work.pairs_in_raised_rows()) {
          if (xy.first == lo || xy.second == lo) continue;
          cell(xy.first, xy.second) = work.numerator(xy.first, xy.second);
          rescan[xy.first] = 1;
        }
        for (index_t a = 0; a < c; ++a)
          if (a != lo && !(work.weight_of(a) == weights[a])) rescan[a] = 1;
      }
      for (index_t a = 0; a < c; ++a) {
        Partner &q = partner[a];
        const long was = q.b;
        if (rescan[a] || was == long(lo) || was == long(hi)) {
          find_partner(a);
          continue;
        }
        // positions after hi moved down by one, in the same order
        if (was > long(hi)) q.b = was - 1;
        const double v = work.value(cell(a, lo), a);
        if (v > q.value || (v == q.value && q.b >= 0 && long(lo) < q.b))
          q = Partner{long(lo), v};
      }
    }
    at.merge = k - level + 1;
    at.done = double(k - level + 1);
    if (poll) poll(at);
    after_merge(p);
  }
  return steps;
}

template SparseCheck check_sparse(const SparseColumns<std::int32_t> &);
template SparseCheck check_sparse(const SparseColumns<std::int64_t> &);
template void sparse_criterion_table(Weight, Score, const SparseColumns<std::int32_t> &,
                                     double *, const Poll &);
template void sparse_criterion_table(Weight, Score, const SparseColumns<std::int64_t> &,
                                     double *, const Poll &);
template std::vector<Pair>
sparse_merge_sequence(Weight, Score, const SparseColumns<std::int32_t> &, bool,
                      const Poll &, const std::function<void(const Pair &)> &);
template std::vector<Pair>
sparse_merge_sequence(Weight, Score, const SparseColumns<std::int64_t> &, bool,
                      const Poll &, const std::function<void(const Pair &)> &);

} // namespace core
} // namespace kelvra
