// R-free pair engine on a sparse posterior matrix stored by columns: the
// criteria and the merge sequence of engine.h with the same bits, at a cost
// that follows the stored values instead of n x k.
//
// A stored value is read as it is; a value not stored is +0, as in the
// dense matrix the sparse one stands for. A pair's sums are row-order sums
// starting at +0, so a row whose term is an exact zero of either sign can
// be left out without changing a bit: the sums visit only the rows where a
// term can be nonzero (see the table of walks in sparse_engine.cpp).
// Values must not be negative (-0 is fine): the walks rest on that.
#ifndef KELVRA_SPARSE_ENGINE_H
#define KELVRA_SPARSE_ENGINE_H

#include "engine.h"
#include "input_checks.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvra {
namespace core {

// An n x k matrix in compressed sparse columns: column c holds the rows
// rows[starts[c]] .. rows[starts[c + 1] - 1], strictly increasing, with
// values[...] beside them; starts has k + 1 entries, starts[0] = 0. I is
// the index type of the caller's arrays (32 or 64 bits), read in place.
template <class I> struct SparseColumns {
  index_t n, k;
  const I *starts;
  const I *rows;
  const double *values;
  index_t stored() const { return index_t(starts[k]); }
};

// What the dense checks find on the dense matrix P stands for, and the
// first negative stored value (which the sparse engine refuses), as a
// column-major position j * n + i or InputCheck::none. Throws
// std::invalid_argument when the arrays do not describe such a matrix
// (starts not increasing from 0, rows unsorted, repeated or not below n).
struct SparseCheck {
  InputCheck found;
  index_t first_negative = InputCheck::none;
};
template <class I> SparseCheck check_sparse(const SparseColumns<I> &P);

// Whether the checks refuse the input for the sparse engine.
inline bool refused(const SparseCheck &c) {
  return refused(c.found) || c.first_negative != InputCheck::none;
}

// criterion_table() of the dense matrix P stands for: all k x k criteria,
// column-major into out. P must have passed check_sparse().
template <class I>
void sparse_criterion_table(Weight w, Score s, const SparseColumns<I> &P, double *out,
                            const Poll &poll = Poll());

// merge_sequence() of the dense matrix P stands for, with the same pairs,
// values, tie rule and no_comparable_pair. P must have passed
// check_sparse().
template <class I>
std::vector<Pair>
sparse_merge_sequence(Weight w, Score s, const SparseColumns<I> &P, bool product,
                      const Poll &poll,
                      const std::function<void(const Pair &)> &after_merge);

} // namespace core
} // namespace kelvra

#endif
