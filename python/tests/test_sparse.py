"""A scipy.sparse posterior gives what its dense copy gives, to the bit:
criteria, merges, classes, warnings and errors."""

import itertools
import warnings

import numpy as np
import pytest

import kelvra
from conftest import FIXTURES

sparse = pytest.importorskip("scipy.sparse")

WEIGHTS = ("cnst", "prop", "dich")
SCORES = ("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")


def _outcome(call):
    """(value or (error type, message), warning messages)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = call()
        except (TypeError, ValueError) as e:
            value = (type(e).__name__, str(e))
    return value, [str(w.message) for w in caught]


def _same(got, want):
    assert got[1] == want[1]
    if isinstance(want[0], tuple):
        assert got[0] == want[0]
    elif isinstance(want[0], np.ndarray):
        # NaN where the dense path has NaN, every other value to the bit
        assert np.array_equal(got[0], want[0], equal_nan=True)
    else:
        assert got[0].merges.tobytes() == want[0].merges.tobytes()


def _one_hot():
    p = np.eye(5)[np.tile(np.arange(5), 3)]
    p[1] = [0.5, 0.5, 0, 0, 0]
    p[6] = [0, 0, 0.25, 0.75, 0]
    return p


def _zero_row():
    p = FIXTURES["sparse_zeros"]()
    p[4] = 0.0
    return p


SPARSE_FIXTURES = {"sparse_zeros": FIXTURES["sparse_zeros"], "tied_rows": FIXTURES["tied_rows"],
                   "zero_column": FIXTURES["zero_column"], "one_hot": _one_hot,
                   "zero_row": _zero_row}
LAYOUTS = {"csr": sparse.csr_matrix, "csc_array": sparse.csc_array, "coo": sparse.coo_matrix}


@pytest.mark.parametrize("name", sorted(SPARSE_FIXTURES))
def test_sparse_and_dense_posteriors_give_identical_results(name):
    p = np.asfortranarray(SPARSE_FIXTURES[name]())
    for (layout, make), w, s in itertools.product(LAYOUTS.items(), WEIGHTS, SCORES):
        sp = make(p)
        _same(_outcome(lambda: kelvra.criterion_matrix(sp, w, s, progress=False)),
              _outcome(lambda: kelvra.criterion_matrix(p, w, s, progress=False)))
        for m in ("sum", "product"):
            got = _outcome(lambda: kelvra.merge_hierarchy(sp, w, s, m, progress=False))
            want = _outcome(lambda: kelvra.merge_hierarchy(p, w, s, m, progress=False))
            _same(got, want)
            if layout != "csr" or isinstance(want[0], tuple) or (w, s) != ("dich", "entr"):
                continue
            h, d = got[0], want[0]
            for k in range(1, p.shape[1] + 1):
                assert np.array_equal(h.classify(k), d.classify(k))
                assert np.array_equal(h.merged_posterior(k).toarray(), d.merged_posterior(k))
            assert np.array_equal(h.joined_counts(), d.joined_counts())
            assert h.summary() == d.summary()
            boot = [kelvra.bootstrap_hierarchy(x, n_resamples=4, refit=False, n_jobs=1,
                                               random_state=3) for x in (h, d)]
            assert np.array_equal(boot[0].support, boot[1].support, equal_nan=True)
            assert np.array_equal(boot[0].k, boot[1].k)


def test_sparse_indices_of_64_bits_and_duplicates_read_as_the_dense_matrix():
    p = np.asfortranarray(FIXTURES["sparse_zeros"]())
    sp = sparse.csc_matrix(p)
    sp.indices, sp.indptr = sp.indices.astype(np.int64), sp.indptr.astype(np.int64)
    assert np.array_equal(kelvra.criterion_matrix(sp, "dich", "demp", progress=False),
                          kelvra.criterion_matrix(p, "dich", "demp", progress=False))
    # a value given as two parts that sum to it exactly
    coo = sparse.coo_matrix(p)
    halves = sparse.coo_matrix((np.r_[coo.data / 2, coo.data / 2],
                                (np.r_[coo.row, coo.row], np.r_[coo.col, coo.col])), shape=p.shape)
    assert (kelvra.merge_hierarchy(halves, progress=False).merges.tobytes()
            == kelvra.merge_hierarchy(p, progress=False).merges.tobytes())


@pytest.mark.parametrize("value, message", [
    (np.nan, "must not contain NaN; the first is in row 2, column 3."),
    (1.5, "column 1 has 1.5 in row 4."),
    (-1e-13, "must not hold negative values when it is sparse; the first is -1e-13, in row 4, "
             "column 1."),
])
def test_a_sparse_posterior_is_refused_for_a_bad_stored_value(value, message):
    p = FIXTURES["sparse_zeros"]()
    row, col = (2, 3) if np.isnan(value) else (4, 1)
    p[row, col] = value
    with pytest.raises(ValueError, match=message.replace(".", r"\.")), warnings.catch_warnings():
        # the row no longer sums to 1
        warnings.simplefilter("ignore")
        kelvra.merge_hierarchy(sparse.csr_matrix(p), progress=False)


def test_a_sparse_posterior_refuses_what_only_a_dense_one_takes():
    sp = sparse.csr_matrix(FIXTURES["sparse_zeros"]())
    with pytest.raises(ValueError, match="`log_posterior` goes with a dense"):
        kelvra.criterion_matrix(sp, "cnst", "coda", log_posterior=np.zeros(sp.shape))
    with pytest.raises(ValueError, match="at least one row"):
        kelvra.merge_hierarchy(sparse.csr_matrix((0, 3)))
