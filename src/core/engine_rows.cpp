// The passes over whole rows that "dich" weights and "demp" scores need:
// each row's maximum and owner (from all columns at the first level, from
// the joined column after a merge), the blocks' counts and lists of the
// rows each cluster dominates, and the sums of every column over those
// rows. Uses the thread team and the column terms; the pair kernels read
// what it leaves.
#include "engine_workspace.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kelvra {
namespace core {
namespace detail {

namespace {

// Elementwise loops vectorised as written, at R's -O2 too (no reduction,
// so nothing is reassociated).
#ifdef _OPENMP
#define KELVRA_SIMD _Pragma("omp simd")
#else
#define KELVRA_SIMD
#endif

// The first of a row's largest values, or NaN once the row has held one.
double larger(double v, double m) { return v > m || v != v ? v : m; }

} // namespace

// Read once, so a few times the cache; at most 8192 rows, so that every
// thread has blocks.
index_t Workspace::row_pass_rows(index_t k) const {
  const double row_bytes = 8.0 * std::max<index_t>(k, 1) * (policy.logs ? 2 : 1);
  const index_t rows = static_cast<index_t>(4.0 * core_cache_bytes / row_bytes);
  return std::max<index_t>(256, std::min<index_t>(rows, 8192));
}

// Each row's maximum and owner, the rows each cluster dominates and,
// where the pairs sum over those, the sums. At the first level from all
// columns; after a merge from the joined column alone wherever that
// decides (a row owned by neither merged cluster keeps its owner unless
// the joined value reaches its maximum), so that a level reads N values
// and not N x k. Each block of rows is joined, read and listed by one
// thread in one go.
void Workspace::prepare_rows() {
  const index_t k = size(), rows = row_pass_rows(k);
  const bool after_merge = merged.any;
  const Pass pass = row_pass(k, after_merge);
  const index_t nb = pass.items;
  if (!merged.any) {
    row_max.fit(n);
    row_owner.fit(n);
    if (owner_reads_log()) owner_log.fit(n);
  }
  blocks.resize(nb);
  run.items(nb, pass.each, [&](index_t j) {
    const index_t from = j * rows, to = std::min(n, from + rows);
    if (after_merge) {
      Column &lo = cols[merged.lo];
      join_column(merged.pa + from, merged.pb + from, to - from, merged.product,
                  lo.storage.data() + from);
      if (policy.logs) column_logs(lo, from, to);
      update_rows(from, to, blocks[j]);
    } else {
      scan_block(from, to);
      if (watcher) watcher->rows(from, to);
    }
    blocks[j].from = from;
    tally(from, to, blocks[j]);
    if (sums) list_block(from, to, blocks[j]);
  });
  if (watcher && !after_merge) watcher->after_rows();
  merged.any = true;
  for (index_t c = 0; c < k; ++c) {
    cols[c].dominant = 0;
    for (index_t j = 0; j < nb; ++j)
      cols[c].dominant += blocks[j].count[c];
  }
  if (after_merge)
    note_changed();
  else
    changed.assign(k, 1);
  // the joined column's pass in row order: beside the sums, as one more
  // job, where the pairs have them
  if (sums && after_merge)
    changed_sums();
  else if (sums)
    dominated_sums(rows);
  else if (after_merge)
    scan(cols[merged.lo]);
  if (policy.counts_both) count_both();
}

// The clusters whose rows the merge changed: the joined one and those the
// blocks saw gain or lose a row.
void Workspace::note_changed() {
  changed.assign(size(), 0);
  changed[merged.lo] = 1;
  for (const Block &b : blocks)
    for (index_t c : b.moved)
      changed[c] = 1;
}

namespace {

// A row's owner once column c, of value v, is read after a maximum m:
// c alone above m, another owner besides at m. A NaN is dealt with at
// the end (the row is nobody's).
Owner next_owner(double v, double m, Owner owner, Owner c) {
  return v > m ? c : v == m ? tied : owner;
}

} // namespace

// Its blocks, each counted as about two units a row of every column at the
// first level (the scan, then the tally and lists) and, after a merge, six
// units a row with logs and five without (the join, its logs, the update,
// the tally and lists).
Workspace::Pass Workspace::row_pass(index_t k, bool after_merge) const {
  const index_t rows = row_pass_rows(k);
  const index_t per_row = after_merge ? (policy.logs ? 6 : 5) : 2 * k;
  return Pass{k == 0 ? 0 : blocks_of(rows), static_cast<long long>(per_row * rows)};
}

// Rows [from, to) of the first level, in one pass over the columns,
// branch-free: a row's maximum and owner follow each column in turn.
void Workspace::scan_block(index_t from, index_t to) {
  double *__restrict mx = row_max.data();
  Owner *__restrict own = row_owner.data();
  std::copy(cols[0].values + from, cols[0].values + to, mx + from);
  std::fill(own + from, own + to, 0);
  for (index_t c = 1; c < size(); ++c) {
    const double *__restrict v = cols[c].values;
    const Owner cc = static_cast<Owner>(c);
    KELVRA_SIMD
    for (index_t i = from; i < to; ++i) {
      own[i] = next_owner(v[i], mx[i], own[i], cc);
      mx[i] = larger(v[i], mx[i]);
    }
  }
  KELVRA_SIMD
  for (index_t i = from; i < to; ++i)
    own[i] = mx[i] != mx[i] ? nobody : own[i];
  if (owner_reads_log())
    for (index_t i = from; i < to; ++i)
      if (sole(own[i])) owner_log.data()[i] = cols[own[i]].log_values[i];
}

// Rows [from, to) after the merge of a and b into lo (hi gone): a row's
// maximum is the old one or the joined value unless a merged cluster held
// it and the joined value is below it, or the row was tied; those rows
// are read again whole. A NaN in the row stays (the joined value of a NaN
// is NaN); a new one makes the row nobody's. The other clusters that gain
// or lose a row go into the block's `moved`.
void Workspace::update_rows(index_t from, index_t to, Block &blk) {
  double *__restrict mx = row_max.data();
  Owner *__restrict own = row_owner.data();
  double *__restrict ol = owner_log.data();
  const double *__restrict joined = cols[merged.lo].values;
  const double *__restrict joined_logs = cols[merged.lo].log_values;
  const bool logs = owner_reads_log();
  const Owner a = Owner(merged.a), b = Owner(merged.b), lo = Owner(merged.lo),
              hi = Owner(merged.hi);
  std::vector<index_t> &moved = blk.moved;
  moved.clear();
  // the clusters besides lo with a value of at least m in row i, or below
  // `below` where given
  const auto note = [&](index_t i, double m, double below) {
    for (index_t c = 0; c < size(); ++c)
      if (c != index_t(lo) && cols[c].values[i] >= m && !(cols[c].values[i] >= below))
        moved.push_back(c);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // an unmerged sole owner, or the clusters of a tied row, lose row i
  const auto lose = [&](index_t i, double m, Owner l) {
    if (sole(l) && l != a && l != b) moved.push_back(index_t(l - (l > hi)));
    if (l == tied) note(i, m, nan);
  };
  for (index_t i = from; i < to; ++i) {
    const double m = mx[i], j = joined[i];
    const Owner l = own[i];
    if (m != m) continue;
    if (j != j) {
      lose(i, m, l);
      mx[i] = j;
      own[i] = nobody;
      continue;
    }
    const bool was_merged = l == a || l == b;
    if (j > m || (j == m && was_merged)) {
      if (j > m) lose(i, m, l);
      mx[i] = j;
      own[i] = lo;
      if (logs) ol[i] = joined_logs[i];
    } else if (sole(l) && !was_merged) {
      // l keeps the row; lo, tied with it, is noted anyway
      own[i] = j == m ? tied : l - (l > hi);
    } else {
      // written here, through the pointers this loop declares its own
      const RowTop t = settle_row(i);
      mx[i] = t.max;
      own[i] = t.owner;
      if (logs && sole(t.owner)) ol[i] = cols[t.owner].log_values[i];
      // the maximum can only fall (j <= m): who held m holds it still, and
      // who reaches the new maximum below m gains the row
      note(i, t.max, m);
    }
  }
}

// Row i's maximum and owner from all its values, as the first level finds
// them. Reads the columns only: the caller holds the row arrays.
Workspace::RowTop Workspace::settle_row(index_t i) const {
  double m = cols[0].values[i];
  Owner o = 0;
  for (index_t c = 1; c < size(); ++c) {
    const double v = cols[c].values[i];
    o = next_owner(v, m, o, static_cast<Owner>(c));
    m = larger(v, m);
  }
  return RowTop{m, m != m ? nobody : o};
}

// The block's count of rows each cluster dominates and its tied rows
// with their clusters. Four counts per cluster, so that no count waits
// for the one before.
void Workspace::tally(index_t from, index_t to, Block &b) const {
  const index_t k = size();
  std::vector<index_t> four(4 * k, 0);
  const Owner *own = row_owner.data();
  b.their.clear();
  for (index_t i = from; i < to; ++i) {
    const Owner o = own[i];
    if (sole(o)) {
      ++four[(i & 3) * k + o];
    } else if (o == tied) {
      const index_t at = b.their.size();
      b.their.push_back(0);
      for (index_t c = 0; c < k; ++c)
        if (holds_max(c, i)) b.their.push_back(c);
      b.their[at] = b.their.size() - at - 1;
      for (index_t q = at + 1; q < b.their.size(); ++q)
        ++four[b.their[q]];
    }
  }
  b.count.assign(k, 0);
  for (index_t c = 0; c < k; ++c)
    b.count[c] = four[c] + four[k + c] + four[2 * k + c] + four[3 * k + c];
}

index_t Workspace::stripe_blocks(index_t rows) const {
  return std::max<index_t>(1, static_cast<index_t>(core_cache_bytes / (16.0 * rows)));
}

// The block's lists: each cluster's rows in order, a tied row under each
// of its clusters with that cluster's value and log.
void Workspace::list_block(index_t from, index_t to, Block &b) const {
  const index_t k = size();
  b.at.resize(k + 1);
  b.at[0] = 0;
  for (index_t c = 0; c < k; ++c)
    b.at[c + 1] = b.at[c] + b.count[c];
  const bool values = policy.owner_values, logs = owner_reads_log();
  b.rows.resize(b.at[k]);
  if (values) b.values.resize(b.at[k]);
  if (logs) b.logs.resize(b.at[k]);
  std::vector<index_t> next(b.at.begin(), b.at.end() - 1);
  const Owner *__restrict own = row_owner.data();
  const double *__restrict mx = row_max.data(), *__restrict ol = owner_log.data();
  std::uint32_t *__restrict lr = b.rows.data();
  double *__restrict lv = b.values.data(), *__restrict ll = b.logs.data();
  for (index_t i = from, t = 0; i < to; ++i) {
    const Owner o = own[i];
    const std::uint32_t r = static_cast<std::uint32_t>(i - from);
    if (sole(o)) {
      const index_t p = next[o]++;
      lr[p] = r;
      if (values) lv[p] = mx[i];
      if (logs) ll[p] = ol[i];
    } else if (o == tied) {
      for (index_t q = t + 1; q <= t + b.their[t]; ++q) {
        const Column &c = cols[b.their[q]];
        const index_t p = next[b.their[q]]++;
        lr[p] = r;
        if (values) lv[p] = c.values[i];
        if (logs) ll[p] = c.log_values[i];
      }
      t += b.their[t] + 1;
    }
  }
}

// own_sum(o, x), for every cluster o and column x (x = o too): the sum
// over the rows o dominates of their terms. Each column is a job over
// stripes of blocks in order, so every sum runs in row order; a column's
// sums are kept apart from the others' (padded to a cache line). At the
// first level, for every pair.
void Workspace::dominated_sums(index_t rows) {
  const index_t k = size(), pad = (k + 7) / 8 * 8;
  per_col.assign(k * pad, 0.0);
  run.blocked(k, n, rows * stripe_blocks(rows), [&](index_t x, index_t from, index_t to) {
    for (index_t j = from / rows; j * rows < to; ++j)
      (this->*sums)(x, blocks[j], per_col.data() + x * pad, 0, k);
  });
  own_sums.resize(cap * cap);
  for (index_t o = 0; o < k; ++o)
    for (index_t x = 0; x < k; ++x)
      own_sum(o, x) = per_col[x * pad + o];
}

// After a merge, the sums it changed: the joined column's over every
// cluster's rows, and every column's over the rows of a changed cluster;
// the others are those of the level before. Beside them the joined
// column's scan. Columns go in groups, so that each job has some rows; at
// many clusters in fours, whose sums over one owner's rows run side by
// side: a merge often changes one cluster only, the joined one, which may
// hold most rows, and its sums are then each one chain of additions.
void Workspace::changed_sums() {
  const index_t k = size(), lo = merged.lo;
  std::vector<index_t> owners;
  index_t owned = blocks.size();
  for (index_t o = 0; o < k; ++o)
    if (changed[o]) {
      owners.push_back(o);
      owned += cols[o].dominant + blocks.size();
    }
  // fours only where they leave every thread several jobs; else a column
  // a job, with runs of consecutive changed owners in one pass over the
  // blocks (the kernel sums four owners side by side)
  const bool fours = k >= 16 * index_t(run.size());
  std::vector<std::pair<index_t, index_t>> runs; // [first, last) of changed owners
  for (index_t o : owners)
    if (!runs.empty() && runs.back().second == o)
      runs.back().second = o + 1;
    else
      runs.emplace_back(o, o + 1);
  const index_t per = fours ? std::max<index_t>(1, poll_work / 64 / owned) * 4
                            : std::max<index_t>(1, poll_work / 16 / owned);
  const index_t groups = (k + per - 1) / per;
  std::vector<double> joined(k, 0.0);
  run.items_by(
      groups + 2, [&](index_t j) { return j < 2 ? n : owned * per; },
      [&](index_t j) {
        if (j == 0) {
          for (const Block &b : blocks)
            (this->*sums)(lo, b, joined.data(), 0, k);
        } else if (j == 1) {
          scan(cols[lo]);
        } else if (!fours) {
          std::vector<double> s(k);
          for (index_t x = (j - 2) * per; x < std::min(k, (j - 1) * per); ++x) {
            if (x == lo) continue;
            std::fill(s.begin(), s.end(), 0.0);
            for (const Block &b : blocks)
              for (const auto &run : runs)
                (this->*sums)(x, b, s.data() + run.first, run.first, run.second);
            for (index_t o : owners)
              own_sum(o, x) = s[o];
          }
        } else {
          const index_t first = (j - 2) * per, last = std::min(k, first + per);
          std::vector<double> s(4 * owners.size());
          for (index_t x = first; x < last; x += 4) {
            // a short last four repeats its last column
            const index_t xs[4] = {x, std::min(x + 1, last - 1),
                                   std::min(x + 2, last - 1), std::min(x + 3, last - 1)};
            std::fill(s.begin(), s.end(), 0.0);
            for (const Block &b : blocks)
              for (index_t u = 0; u < owners.size(); ++u)
                (this->*across)(xs, b, owners[u], s.data() + 4 * u);
            for (index_t u = 0; u < owners.size(); ++u)
              for (index_t q = 0; q < 4 && x + q < last; ++q)
                if (x + q != lo) own_sum(owners[u], x + q) = s[4 * u + q];
          }
        }
      });
  for (index_t o = 0; o < k; ++o)
    own_sum(o, lo) = joined[o];
}

// For "dich" with "demp": the rows two clusters both dominate, from the
// clusters of the tied rows.
void Workspace::count_both() {
  const index_t k = size();
  both.clear();
  for (const Block &b : blocks)
    for (index_t at = 0; at < b.their.size(); at += b.their[at] + 1) {
      const index_t *c = &b.their[at + 1], m = b.their[at];
      for (index_t x = 0; x < m; ++x)
        for (index_t y = x + 1; y < m; ++y)
          ++both[c[x] * k + c[y]];
    }
}

} // namespace detail
} // namespace core
} // namespace kelvra
