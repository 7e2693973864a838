"""Sparse posteriors (scipy.sparse arrays and matrices), read by the engine
without a dense copy: the checks run on the stored values, and a value not
stored is an exact 0, so every result is the dense matrix's to the bit."""

import numpy as np

from . import _engine
from ._checks import report_checks
from ._posterior import _is_sparse
from ._progress import progress_bar
from .zeros import warn_zeros, zero_remedy

is_sparse = _is_sparse


def sparse_posterior(x, arg="posterior"):
    """x in canonical compressed sparse columns with float64 values (x
    itself where it already is): sorted row indices, each stored once."""
    p = x.tocsc()
    if not p.has_canonical_format:
        p = p.copy()
        p.sum_duplicates()
    if p.dtype != np.float64:
        if p.dtype.kind not in "biuf":
            raise TypeError(f"`{arg}` must hold real numbers, not values of dtype {p.dtype}.")
        p = p.astype(np.float64)
    if p.indptr.dtype != p.indices.dtype:
        p = p.copy()
        p.indptr = p.indptr.astype(p.indices.dtype)
    if p.shape[1] == 0:
        raise ValueError(f"`{arg}` must have at least one column (one per component).")
    if p.shape[0] == 0:
        raise ValueError(f"`{arg}` must have at least one row (one per observation).")
    return p


def run_sparse(p, weight, score, mode, progress, arg="posterior", report=True):
    """The engine on the sparse posterior p (see sparse_posterior()): the
    merge record (a, b, value) for mode "sum" or "product", the K x K
    criteria for "matrix"; after the checks of its stored values, reported
    as for a dense posterior unless `report` is false."""
    n, k = p.shape
    bar = progress_bar(progress, k, mode == "matrix")
    try:
        found, negative, result = _engine.sparse_engine(
            np.ascontiguousarray(p.indptr), np.ascontiguousarray(p.indices),
            np.ascontiguousarray(p.data), n, k, weight, score, mode, bar)
    except _engine.NoPairError as e:
        remedy = zero_remedy(p, score, None, every=True)
        if not remedy:
            raise
        raise _engine.NoPairError(str(e).rstrip(".") + "." + remedy) from None
    finally:
        if bar is not None:
            bar.close()
    if not report:
        return result
    report_checks(found, p, arg, stacklevel=5)
    if negative >= 0:
        col, row = divmod(negative, n)
        raise ValueError(
            f"`{arg}` must not hold negative values when it is sparse; the first is "
            f"{p[row, col]:g}, in row {row}, column {col}."
        )
    warn_zeros(found, p, score, arg, stacklevel=5)
    return result


def sparse_zero_counts(p):
    """The exact zeros and subnormal values of the sparse posterior p, the
    values not stored included."""
    v = p.data
    zeros = p.shape[0] * p.shape[1] - v.size + int(np.count_nonzero(v == 0))
    tiny = int(np.count_nonzero((v != 0) & (np.abs(v) < np.finfo(np.float64).tiny)))
    return zeros, tiny


def _columns(p):
    return [p[:, [j]] for j in range(p.shape[1])]


def _join(columns, a, b):
    """Clusters a and b of `columns` joined into min(a, b), the sum of the
    two as the hierarchy formed it; the later ones move down."""
    lo, hi = min(a, b), max(a, b)
    columns[lo] = columns[a] + columns[b]
    del columns[hi]


def merged_sparse(p, first, second, k):
    """The N x k sparse posterior of the clusters at k clusters."""
    from scipy import sparse

    columns = _columns(p)
    for s in range(p.shape[1] - k):
        _join(columns, int(first[s]), int(second[s]))
    return sparse.hstack(columns, format="csc")


def most_probable_sparse(merged):
    """The first column of each row's largest value (values are not
    negative: a row holding nothing positive is tied at 0, the first
    winning)."""
    t = merged.tocoo()
    positive = t.data > 0
    rows, cols, values = t.row[positive], t.col[positive], t.data[positive]
    order = np.lexsort((cols, -values, rows))
    rows, cols = rows[order], cols[order]
    first = np.ones(rows.size, dtype=bool)
    first[1:] = rows[1:] != rows[:-1]
    out = np.zeros(merged.shape[0], dtype=np.int64)
    out[rows[first]] = cols[first]
    return out


def joined_counts_sparse(p, first, second):
    """Before each merge, the observations whose most probable cluster is
    one of its two."""
    from scipy import sparse

    columns = _columns(p)
    counts = np.zeros(len(first), dtype=np.int64)
    for s in range(len(first)):
        cls = most_probable_sparse(sparse.hstack(columns, format="csc"))
        counts[s] = np.count_nonzero((cls == first[s]) | (cls == second[s]))
        _join(columns, int(first[s]), int(second[s]))
    return counts
