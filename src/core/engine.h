// R-free pair engine: criteria of many pairs of columns of a column-major
// n x k posterior matrix, and the merge sequence of a whole hierarchy.
// Every value is bit for bit the plain definition's: row-order sums with
// each product rounded before it is added. Speed comes from work not done
// (shared and cached terms, rows that cannot change a sum), never from
// other arithmetic.
#ifndef KELVRA_ENGINE_H
#define KELVRA_ENGINE_H

#include "core.h"

#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace kelvra {
namespace core {

// A best pair: 0-based positions, or (-1, -1) with the lowest finite double
// when no criterion exceeds it.
struct Pair {
  long a;
  long b;
  double value;
};

inline Pair no_pair() { return Pair{-1, -1, std::numeric_limits<double>::lowest()}; }

// Where a long call stands, for the caller's progress display: `merge` is 0
// while the first table of criteria is computed and j while the criteria
// after merge j are; `done` and `total` count work (rows times pairs, rows
// times columns for the passes over whole rows).
struct Progress {
  index_t merge;
  double done;
  double total;
};

// Called on the calling thread only, after every few milliseconds of its own
// work (never from another thread); it may throw to abandon the call (an
// interrupt), and that exception leaves the engine function unchanged. An
// empty Poll means no checks at all.
typedef std::function<void(const Progress &)> Poll;

// C(a, b) by the definition, row by row; the row-reading methods scan the
// whole row of every observation. O(n) per pair, O(n k) for "dich"/"demp".
double criterion_plain(Weight w, Score s, const double *P, index_t n, index_t k,
                       index_t a, index_t b);

// All k x k criteria, diagonal included, into out (column-major: cell
// (a, b) at a + b * k). O(n k^2). L, where given, is the n x k log
// posterior beside P: "coda" is then l_b - l_a and "coda.norm" the expanded
// form on (l_a, l_b), every other term from P (other scores ignore L).
// weights, where given, are n observation weights (finite, non-negative):
// each row's weight and term are multiplied by its own, a row of weight 0
// is left out, and the criterion is sum((w_i s_i) u_i) / sum(w_i u_i).
void criterion_table(Weight w, Score s, const double *P, index_t n, index_t k,
                     int threads, double *out, const Poll &poll = Poll(),
                     const double *L = nullptr, const double *weights = nullptr);

// What a caller may do with the values of the first pass over whole rows
// (the pairs of "dich" or "demp") while they are in cache: rows(from, to)
// runs once per block of rows, on any thread, after the pass has read them;
// after_rows() on the calling thread once every block has been, before any
// criterion is computed, and may throw to end the call.
struct RowWatcher {
  virtual ~RowWatcher() {}
  virtual void rows(index_t from, index_t to) = 0;
  virtual void after_rows() = 0;
};

// Whether merge_sequence() reads every value of each row in its first pass
// (and so shows them to a watcher).
inline bool reads_whole_rows(Weight w, Score s) { return reads_row(w) || reads_row(s); }

// The best pair of every level of a hierarchy, from k clusters down to 2:
// element j joins positions a and b of level k - j (joined cluster at
// min(a, b), later ones moved down by one). Columns are joined by sum or
// by product. after_merge(pair) runs after every merge (never after the last
// search); poll as above; a watcher, if any, sees the first pass's rows.
// Throws no_comparable_pair for a level of three or more clusters without a
// pair. Element count k - 1 (0 when k < 2). L as for criterion_table(): a
// joined cluster's log posterior is then log_sum() of its parts' (sum) or
// their sum (product). weights as for criterion_table().
std::vector<Pair> merge_sequence(Weight w, Score s, const double *P, index_t n, index_t k,
                                 bool product, int threads, const Poll &poll,
                                 const std::function<void(const Pair &)> &after_merge,
                                 RowWatcher *watcher = nullptr, const double *L = nullptr,
                                 const double *weights = nullptr);

// An allocation of the engine that could not be had, with what it was for:
// the k x k table of criteria, or one column's worth of a per-row array of
// n elements; message names it and its size. A std::bad_alloc to callers
// that know no more.
struct out_of_memory : std::bad_alloc {
  enum Item { TABLE, COLUMN };
  out_of_memory(Item item, index_t count, double bytes);
  const char *what() const throw() { return message.c_str(); }
  Item item;
  index_t count; // k for the table, n for a column
  double bytes;
  std::string message;
};

// What the user is told when an allocation failed while comparing k
// components: what did not fit when e is an out_of_memory, else only that
// memory ran out. Written here so that both doors say the same.
std::string memory_message(index_t k, const std::bad_alloc &e);

// The largest k whose k x k table of criteria both doors take: the bound
// of 32-bit cell counts (below 2^32 cells), kept so that the limit and its
// messages stay what callers know.
const index_t largest_table = 65535;

// What the k x k table of criteria takes, for messages: "their k x k table
// of criteria alone takes 36.5 GiB".
std::string table_size_text(index_t k);

// Throws std::invalid_argument, naming k and the bytes, when a table of k x
// k criteria cannot be made (k > largest_table); `arg` names the matrix.
// Called before anything of that size is allocated.
void require_table(index_t k, const std::string &arg);

struct no_comparable_pair : std::exception {
  explicit no_comparable_pair(index_t level);
  const char *what() const throw() { return message.c_str(); }
  std::string message;
};

// Merging: where row r of a k-component posterior goes when a and b are
// joined (column r below max(a, b), min(a, b) for max(a, b), r - 1 above).
// Requires k >= 2, a != b, both below k.
std::vector<index_t> merge_targets(index_t k, index_t a, index_t b);

// Engine workspaces alive now; for tests that every path frees them.
long live_workspaces();

} // namespace core
} // namespace kelvra

#endif
