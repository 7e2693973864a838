// The declaration of Workspace, the clusters of one level of an engine call
// and the criteria of their ordered pairs, with the per-column and per-block
// data its passes share. Its members are defined by room:
//   engine_levels.cpp   the level: construction, the pairs due, a merge
//   engine_columns.cpp  the per-column terms (logs, sums, rows to re-check)
//   engine_rows.cpp     the passes over whole rows ("dich"/"demp"): row
//                       maxima and owners, the blocks' lists, their sums
//   engine_pairs.cpp    the pair kernels, one per weighting and score
// Uses the thread team and the buffers; the public functions of engine.h
// use it, nothing else does.
#ifndef KELVRA_ENGINE_WORKSPACE_H
#define KELVRA_ENGINE_WORKSPACE_H

#include "engine_threads.h"

#include "best_partner.h"
#include "engine_buffers.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvra {
namespace core {
namespace detail {

// The caches the blocks of rows are sized for (the rules themselves are
// Workspace's, one per kind of pass): the shared cache, which every pair
// due at a level reads, and one core's own L2.
const double shared_cache_bytes = 4.0 * 1024.0 * 1024.0;
const double core_cache_bytes = 256.0 * 1024.0;

// One cluster's column with what the formulas reuse unchanged.
struct Column {
  const double *values = nullptr;
  Doubles storage;                    // of a joined column
  Doubles logs;                       // xlog ("entr"), log ("coda.norm") or joined
  const double *log_values = nullptr; // what the terms read: logs, or given
  double sum = 0.0;                   // row-order sum ("prop" weight)
  std::vector<index_t> unsafe;        // rows that may give a non-finite score
  std::vector<index_t> nonfinite;     // rows with a non-finite weight
  index_t dominant = 0;               // rows where it holds the row maximum
};

// The two orders' sums of a pair, gathered over the blocks of rows.
struct Acc {
  double ab = 0.0, ba = 0.0;
};

// What one block of rows holds at a level: the rows each cluster
// dominates and, for each row two or more dominate (in row order), the
// count of its clusters, then them. Where the pairs sum over dominated
// rows, also each cluster's rows in order, cluster after cluster from
// at[c] on (as offsets from the block's first row), with its value and
// log there.
struct Block {
  index_t from = 0;           // its first row
  std::vector<index_t> count; // k
  std::vector<index_t> their;
  std::vector<index_t> at; // k + 1
  std::vector<std::uint32_t> rows;
  std::vector<double> values, logs;
  // after a merge: clusters (new positions) that gained or lost a row
  // here, repeats allowed
  std::vector<index_t> moved;
};

// Who owns a row: the one cluster that holds its maximum, or a mark.
typedef std::int32_t Owner;
const Owner nobody = -1; // the row holds a NaN
const Owner tied = -2;   // two or more clusters hold its maximum
inline bool sole(Owner o) { return o >= 0; }

// What a method's kernel asks of the rest of the workspace, fixed with the
// kernel (kernel_for) so that no pass tests a weighting or a score.
struct Policy {
  bool given_logs;     // the log-ratio scores read the given log posterior
  bool whole_rows;     // "dich" weight or "demp" score: passes over whole rows
  bool logs;           // the terms read each column's logs
  bool xlogs;          // those logs are xlog ("entr"), else log
  bool reads_values;   // some term reads the probabilities
  bool column_sum;     // "prop" weight: each column's row-order sum
  bool unsafe_rows;    // rows to re-check for a non-finite "dich" term
  bool finite_at_zero; // the score is finite down to zero ("entr", "prop")
  bool nonfinite_rows; // "prop" with "demp": rows with a non-finite weight
  bool counts_both;    // "dich" with "demp": rows two clusters both dominate
  bool sums_first;     // the sums run over the first cluster's rows ("dich")
  bool owner_values;   // the blocks' lists carry the owner's values
};

// The clusters of one level and the criteria of their ordered pairs.
class Workspace {
public:
  // L, where not null, is the n x k log posterior beside P: the log-ratio
  // scores then read it (their joined columns' logs are joined logs), every
  // other term reads P. u, where not null, are the n observation weights,
  // all positive, for a method that reads no whole rows: each row's term
  // and weight are multiplied by its own.
  Workspace(Weight w, Score s, const double *P, index_t n, index_t k, Runner &run,
            const double *L = nullptr, const double *u = nullptr);
  ~Workspace();
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  // Workspaces alive now.
  static long live();

  index_t size() const { return cols.size(); }
  double at(index_t a, index_t b) const { return table[slot[a] * cap + slot[b]]; }

  // The work units of the first table and of the level after a merge to
  // k clusters, for a progress total: the sum of the passes they run, each
  // counted as the pass itself gives it to the runner.
  double first_work(bool diagonal) const;
  double merge_work(index_t k) const;

  // The per-column terms of the input columns; first of all.
  void describe_all();
  // Criteria of every ordered pair, the diagonal too when asked.
  void evaluate_all(bool diagonal);
  // Shown the rows of the first pass over whole rows.
  void watch_rows(RowWatcher *w) { watcher = w; }
  // Each cluster's best partner, from its whole row of criteria; after the
  // first level's criteria. O(k^2).
  void find_partners();
  // The ordered pair a != b with the largest criterion, first of ties, from
  // the clusters' best partners. O(k).
  Pair best() const;
  // Joins clusters a and b (a first in every operation, as a merge of the
  // two columns computes it) and brings the criteria up to date.
  void merge(index_t a, index_t b, bool product);

private:
  // The merge whose columns the next row pass joins.
  struct Merged {
    bool any;
    index_t a, b, lo, hi;
    const double *pa, *pb;
    bool product;
  };

  typedef void (Workspace::*Step)(index_t, index_t, index_t, index_t, Acc &) const;
  typedef void (Workspace::*Sums)(index_t, const Block &, double *, index_t,
                                  index_t) const;
  typedef void (Workspace::*Finish)(index_t, index_t, const Acc &);
  typedef void (Workspace::*Across)(const index_t *, const Block &, index_t,
                                    double *) const;

  Policy policy;
  index_t n, cap;
  const double *weights; // null for none
  double weight_total;   // their row-order sum: a "cnst" weight's sum
  Runner &run;
  RowWatcher *watcher = nullptr;
  std::vector<Column> cols;
  std::vector<Doubles> spare; // joined columns' storage no longer in use
  // Criteria by slot, row-major with stride cap: a cluster keeps its slot
  // from level to level (the joined one takes lo's), so a merge moves no
  // criterion. Slots rise with positions, so scan order is slot order.
  std::vector<double> table;
  std::vector<index_t> slot; // of each position
  // Each cluster's best partner (its first largest criterion C(a, b), b
  // in order; no_partner with the lowest double when none) and that
  // criterion.
  std::vector<Partner> partner;
  std::vector<double> partner_value;
  // The clusters whose criteria the last merge may have changed: the joined
  // one and, for "dich"/"demp", those that gained or lost a row.
  std::vector<char> changed;
  // Per row, kept from level to level: its maximum (NaN where the row
  // holds a NaN, so that no cluster dominates it), its owner and the
  // owner's log.
  Doubles row_max;
  Buffer<Owner> row_owner;
  Doubles owner_log;
  Merged merged; // the merge since the last row pass
  // rows both a and b (a < b) dominate, by a * k + b; only tied rows count
  std::unordered_map<index_t, index_t> both;
  std::vector<Block> blocks;    // of the level's rows
  std::vector<double> per_col;  // column x's sums over each owner's rows, padded
  std::vector<double> own_sums; // by slot as table: each cluster's sums over its rows
  // The kernel: a pair over a block of rows of two columns, or one column
  // with each cluster over the rows it dominates, then a pair's criteria.
  Step step = nullptr;
  Sums sums = nullptr;
  Finish finish = nullptr;
  // the sums of four columns over one owner's rows of a block
  Across across = nullptr;

  index_t blocks_of(index_t rows) const { return (n + rows - 1) / rows; }

  // Blocks of rows, one rule per kind of pass:
  // a pass that touches each value once (logs, joins): enough rows to
  // amortise an item, few enough for every thread to have many
  static constexpr index_t elementwise_rows = 8192;
  // the pairs of a level: as many rows as keep every pair's columns in the
  // shared cache (engine_levels.cpp)
  index_t pair_rows() const;
  // a row pass over k clusters: its rows of every column in a few times a
  // core's own cache (engine_rows.cpp)
  index_t row_pass_rows(index_t k) const;
  // the sums over dominated rows: blocks of the row pass per stripe, so
  // that a column's stripe stays in a core's own cache (engine_rows.cpp)
  index_t stripe_blocks(index_t rows) const;

  // A pass as it gives its work to the runner: `items` items of `each`
  // units (a job over all rows counts one unit a row).
  struct Pass {
    index_t items;
    long long each;
    double units() const {
      return static_cast<double>(items) * static_cast<double>(each);
    }
  };
  Pass over_rows(index_t jobs) const { return Pass{jobs, static_cast<long long>(n)}; }
  Pass log_pass(index_t columns) const;
  Pass join_pass() const;
  Pass row_pass(index_t k, bool after_merge) const;

  void set(index_t a, index_t b, double v) { table[slot[a] * cap + slot[b]] = v; }
  double &own_sum(index_t o, index_t x) { return own_sums[slot[o] * cap + slot[x]]; }

  // engine_levels.cpp
  void evaluate(const std::vector<std::pair<index_t, index_t>> &jobs,
                Column *joined = nullptr);
  Doubles take_storage(index_t a, index_t b);
  std::vector<std::pair<index_t, index_t>> due_pairs() const;
  void find_partner(index_t a);
  void refresh_partners(index_t lo, index_t hi);

  // engine_columns.cpp
  void describe(const std::vector<index_t> &which);
  void logs_of(const std::vector<index_t> &which);
  void column_logs(Column &col, index_t from, index_t to) const;
  void join_logs(index_t a, index_t b, bool product);
  void scan(Column &col) const { scan(col, 0, n); }
  void scan(Column &col, index_t from, index_t to) const;

  // engine_rows.cpp
  bool owner_reads_log() const { return sums && policy.logs; }
  void prepare_rows();
  void scan_block(index_t from, index_t to);
  void update_rows(index_t from, index_t to, Block &b);
  void note_changed();
  struct RowTop {
    double max;
    Owner owner;
  };
  RowTop settle_row(index_t i) const;
  void tally(index_t from, index_t to, Block &b) const;
  void list_block(index_t from, index_t to, Block &b) const;
  void dominated_sums(index_t rows);
  void changed_sums();
  void count_both();
  // The early-exit dominance test, from the row maximum: no NaN in the row
  // and a value not below any other.
  bool holds_max(index_t c, index_t i) const { return cols[c].values[i] >= row_max[i]; }

  // engine_pairs.cpp: the kernel and its policy, chosen once per call
  struct Kernel {
    Policy policy;
    Step step = nullptr;
    Sums sums = nullptr;
    Finish finish = nullptr;
    Across across = nullptr;
  };
  template <Weight W, Score S, bool Logs, bool Weighted> static Kernel kernel_for();
  template <bool Logs, bool Weighted> struct Kernels;
  void pick_kernel(Weight w, Score s, bool given_logs, bool weighted);
  template <class Term>
  void block_sums(index_t x, const Block &b, double *acc, index_t first, index_t last,
                  Term term) const;
  template <class Term>
  void across_sums(const index_t *x, const Block &b, index_t o, double *acc,
                   Term term) const;
  template <Score S, bool Logs>
  double score_at(const Column &A, const Column &B, index_t i) const;
  template <Weight W> double weight_sum(const Column &A) const;
  template <Weight W, Score S, bool Logs, bool Weighted>
  void step_columns(index_t a, index_t b, index_t from, index_t to, Acc &acc) const;
  template <Weight W> void finish_columns(index_t a, index_t b, const Acc &acc);
  template <Score S, bool Logs>
  void sums_dich(index_t x, const Block &b, double *acc, index_t first,
                 index_t last) const;
  template <Score S, bool Logs>
  void across_dich(const index_t *x, const Block &b, index_t o, double *acc) const;
  template <Score S, bool Logs> double dich_one(index_t a, index_t b, double s) const;
  template <Score S, bool Logs> void finish_dich(index_t a, index_t b, const Acc &acc);
  void sums_demp(index_t x, const Block &b, double *acc, index_t first,
                 index_t last) const;
  void across_demp(const index_t *x, const Block &b, index_t o, double *acc) const;
  template <Weight W> double demp_one(index_t a, index_t b, double s) const;
  template <Weight W> void finish_demp(index_t a, index_t b, const Acc &acc);
};

} // namespace detail
} // namespace core
} // namespace kelvra

#endif
