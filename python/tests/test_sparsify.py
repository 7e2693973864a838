"""sparsify(): the values below a threshold dropped, rows renormalised, and
the bound on what the criteria can move."""

import math

import numpy as np
import pytest
from scipy.sparse import csr_array

import kelvra
from conftest import FIXTURES
from helpers import same

WEIGHTS = ("cnst", "prop", "dich")
BOUNDED = ("prop", "entr", "demp")


def reference(p, below):
    """The plain definition, row by row: positive values not below `below`
    and the row's largest kept; a row that lost a positive value divided by
    the sum of what it keeps, added in column order."""
    out = np.zeros_like(p)
    for i, row in enumerate(p.tolist()):
        top = max(row)
        keep = [x > 0 and (x >= below or x == top) for x in row]
        lost = any(x > 0 and not k for x, k in zip(row, keep))
        s = 0.0
        for x, k in zip(row, keep):
            if k:
                s = s + x
        for j, (x, k) in enumerate(zip(row, keep)):
            if k:
                out[i, j] = x / s if lost else x
    return out


def _fixtures():
    out = {name: make() for name, make in FIXTURES.items()}
    # subnormal and tiny values; ties at the top of a row all below; a row
    # summing to 0.9
    out["extremes"] = np.array([[1e-320, 1 - 1e-300, 1e-300, 0.0], [0.5, 1e-5, 0.4, 1e-200],
                                [0.25, 0.25, 0.25, 0.25], [0.3, 0.3, 0.3, 0.0]])
    return out


@pytest.mark.filterwarnings("ignore:.*do not sum to 1")
@pytest.mark.parametrize("below", [0.0, 1e-300, 1e-6, 0.02, 0.3, 1.0])
def test_sparsify_keeps_what_the_plain_definition_keeps(below):
    for name, p in _fixtures().items():
        given = p.copy()
        s = kelvra.sparsify(p, below=below)
        assert isinstance(s, csr_array) and s.shape == p.shape, name
        assert (s.data > 0).all(), name
        assert same(s.toarray(), reference(p, below)), name
        assert same(p, given), name


@pytest.mark.filterwarnings("ignore:.*do not sum to 1")
def test_sparsify_leaves_rows_that_lose_only_zeros_as_they_are():
    p = FIXTURES["sparse_zeros"]()
    assert same(kelvra.sparsify(p, below=0).toarray(), p)
    q = kelvra.sparsify(_fixtures()["extremes"], below=1e-10).toarray()
    assert same(q[0], [0.0, 1.0, 0.0, 0.0])
    assert same(q[3], [0.3, 0.3, 0.3, 0.0])


def test_sparsify_reports_what_it_removed():
    p = np.array([[0.25, 0.25, 0.25, 0.25], [0.4, 0.4, 0.1, 0.1], [0.7, 0.2, 0.1, 0.0],
                  [1.0, 0.0, 0.0, 0.0]])
    _, b = kelvra.sparsify(p, below=0.3, return_bound=True)
    assert b["below"] == 0.3
    assert b["removed"] == pytest.approx(0.3, rel=1e-15)
    np.testing.assert_allclose(b["column_removed"], [0, 0.2 / 0.85, 0.2 / 0.45, 0.1 / 0.35],
                               rtol=1e-15)
    assert sorted(b["criteria"]) == sorted(WEIGHTS)
    for w in WEIGHTS:
        assert all(math.isinf(b["criteria"][w][s]) for s in ("demp.mod", "coda", "coda.norm"))
    # a column emptied leaves its "prop" weights nothing: no bound
    s, b = kelvra.sparsify([[0.9, 0.1], [0.8, 0.2]], below=0.5, return_bound=True)
    assert same(s.toarray(), [[1.0, 0.0], [1.0, 0.0]])
    assert all(math.isinf(v) for v in b["criteria"]["prop"].values())
    _, b = kelvra.sparsify(p, below=0, return_bound=True)
    assert b["removed"] == 0 and all(v == 0 for w in WEIGHTS for v in b["criteria"][w].values())


def test_no_criterion_moves_by_more_than_its_bound():
    rng = np.random.default_rng(4)
    peaked = rng.dirichlet(np.full(6, 0.3), 200)
    # component 0 holds most of its mass in values just below 0.02: its
    # "prop" weights move by far more than any row loses
    spread = np.vstack([np.tile([0.019, 0.981, 0.0], (49, 1)), [0.6, 0.0, 0.4]])
    for name, p in dict(FIXTURES, peaked=lambda: peaked, spread=lambda: spread).items():
        p = p()
        for below in (1e-6, 1e-3, 0.02, 0.08):
            s, b = kelvra.sparsify(p, below=below, return_bound=True)
            q = s.toarray()
            for w in WEIGHTS:
                for sc in BOUNDED:
                    before = kelvra.criterion_matrix(p, w, sc, progress=False)
                    after = kelvra.criterion_matrix(q, w, sc, progress=False)
                    ok = np.isfinite(before) & np.isfinite(after)
                    bound = b["criteria"][w][sc]
                    info = (name, below, w, sc)
                    assert (ok | np.isnan(before) | (bound == math.inf)).all(), info
                    # rounding comes on top of the bound of exact arithmetic
                    assert np.abs(after - before)[ok].max(initial=0) <= bound + 1e-12, info


@pytest.mark.parametrize("below, error", [
    (-0.1, ValueError), (1.5, ValueError), (float("nan"), ValueError),
    ("0.1", TypeError), ([0.1], TypeError), (None, TypeError), (True, TypeError),
])
def test_sparsify_refuses_a_threshold_not_from_0_to_1(below, error):
    with pytest.raises(error, match="`below` must be a single number from 0 to 1"):
        kelvra.sparsify(FIXTURES["random"](), below=below)


def test_sparsify_takes_what_merge_hierarchy_takes():
    p = FIXTURES["random"]()
    want = kelvra.sparsify(p, below=0.05).toarray()
    assert same(kelvra.sparsify(p.tolist(), below=0.05).toarray(), want)
    with pytest.raises(TypeError, match="`return_bound` must be True or False"):
        kelvra.sparsify(p, return_bound=1)
    mixture = pytest.importorskip("sklearn.mixture")
    X = np.random.default_rng(2).normal(size=(60, 2))
    fit = mixture.GaussianMixture(3, random_state=0).fit(X)
    assert same(kelvra.sparsify(fit, below=1e-6, X=X).toarray(),
                kelvra.sparsify(fit.predict_proba(X), below=1e-6).toarray())


def test_the_default_threshold_keeps_the_criteria_and_hierarchies_of_fits():
    mixture = pytest.importorskip("sklearn.mixture")
    from sklearn.datasets import make_blobs

    X, _ = make_blobs(600, centers=3, cluster_std=[1.0, 2.0, 0.5], random_state=3)
    fits = {"eight": mixture.GaussianMixture(8, random_state=0).fit(X[:400]).predict_proba(X[:400])}
    X, _ = make_blobs(300, n_features=5, centers=3, cluster_std=[1.0, 2.0, 0.6], random_state=5)
    for kind in ("full", "tied", "diag", "spherical"):
        fit = mixture.GaussianMixture(6, covariance_type=kind, random_state=0).fit(X)
        fits[kind] = fit.predict_proba(X)
    for name, p in fits.items():
        q = kelvra.sparsify(p).toarray()
        for w in WEIGHTS:
            for sc in BOUNDED:
                info = (name, w, sc)
                before = kelvra.criterion_matrix(p, w, sc, progress=False)
                after = kelvra.criterion_matrix(q, w, sc, progress=False)
                assert (np.isfinite(after) == np.isfinite(before)).all(), info
                ok = np.isfinite(before) & (before != 0)
                assert (np.abs(after - before)[ok] <= 1e-9 * np.abs(before[ok])).all(), info
                h = kelvra.merge_hierarchy(p, w, sc, progress=False).merges
                hs = kelvra.merge_hierarchy(q, w, sc, progress=False).merges
                assert (hs["first"] == h["first"]).all() and (hs["second"] == h["second"]).all(), info
