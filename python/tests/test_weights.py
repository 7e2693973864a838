"""Observation weights: each row's weight and score multiplied by its own
weight u_i, rows of weight 0 left out, against the plain reference."""

import itertools

import numpy as np
import pytest

import kelvra
import reference as ref
from helpers import same
from kelvra import _engine
from kelvra.bootstrap import _lean, _replicate

METHODS = list(itertools.product(ref.WEIGHTS, ref.SCORES))


def _weight_cases(n):
    """Weights that expose something: zeros (rows left out), unequal ones
    (no power of two) and tiny ones."""
    return {
        "mixed": np.resize([0.5, 0.0, 3.0, 1.25, 0.0, 7.0], n),
        "uneven": np.arange(1, n + 1) / 3,
        "tiny": np.resize([1e-300, 2.0, 0.0], n),
    }


def _engine_merges(p, weight, score, product, u):
    """The engine's record as the reference gives it, or NoPair."""
    try:
        a, b, value = _engine.merges(p, weight, score, product, 2, None, u)
    except ValueError as e:
        assert "no pair of clusters has a comparable criterion" in str(e)
        return "no pair"
    return list(zip(a.tolist(), b.tolist(), value.tolist()))


def _reference_merges(p, weight, score, product, u):
    try:
        return ref.merges(p, weight, score, product, u)
    except ref.NoPair:
        return "no pair"


def _same_record(got, want):
    if isinstance(want, str) or isinstance(got, str):
        return got == want
    return [g[:2] for g in got] == [w[:2] for w in want] and \
        same([g[2] for g in got], [w[2] for w in want])


# a NaN and an Inf in rows the weights may leave out
ODD = {
    "nan": np.array([[0.2, np.nan, 0.8], [0.5, 0.25, 0.25], [0.1, 0.6, 0.3], [0.3, 0.3, 0.4],
                     [0.0, 0.5, 0.5], [0.6, 0.2, 0.2]]),
    "inf": np.array([[0.2, np.inf, 0.8], [0.5, 0.25, 0.25], [0.0, 0.6, 0.4], [0.3, 0.3, 0.4],
                     [0.5, 0.5, 0.0], [0.25, 0.0, 0.75]]),
}


def _all_posteriors(posterior):
    return [posterior] + [np.asfortranarray(p) for p in ODD.values()]


@pytest.mark.parametrize("weight,score", METHODS)
def test_weighted_criteria_and_merges_are_the_plain_weighted_sums(posterior, weight, score):
    for p in _all_posteriors(posterior):
        for case, u in _weight_cases(p.shape[0]).items():
            assert same(_engine.criteria(p, weight, score, 2, None, None, u),
                        ref.criterion_matrix(p, weight, score, u)), case
            for product in (False, True):
                assert _same_record(_engine_merges(p, weight, score, product, u),
                                    _reference_merges(p, weight, score, product, u)), case


@pytest.mark.parametrize("weight,score", METHODS)
def test_weights_of_one_and_rows_of_weight_zero(posterior, weight, score):
    for p in _all_posteriors(posterior):
        n = p.shape[0]
        # the rows of weight 0 hold the NaN and the Inf of ODD (row 0)
        u = np.resize([0.0, 2.5, 1.0], n)
        kept = np.asfortranarray(p[u > 0])
        assert same(_engine.criteria(p, weight, score, 2, None, None, np.ones(n)),
                    _engine.criteria(p, weight, score, 2))
        assert same(_engine.criteria(p, weight, score, 2, None, None, u),
                    _engine.criteria(kept, weight, score, 2, None, None, u[u > 0]))
        for product in (False, True):
            assert _same_record(_engine_merges(p, weight, score, product, np.ones(n)),
                                _engine_merges(p, weight, score, product, None))
            assert _same_record(_engine_merges(p, weight, score, product, u),
                                _engine_merges(kept, weight, score, product, u[u > 0]))


def test_merge_hierarchy_keeps_its_weights_and_a_replicate_resamples_them(posterior):
    n = posterior.shape[0]
    u = np.resize([5.0, 0.25, 1.0, 0.0], n)
    h = kelvra.merge_hierarchy(posterior, "prop", "entr", weights=list(u), threads=2)
    assert same(h.weights, u) and not h.weights.flags.writeable
    kept = kelvra.merge_hierarchy(posterior[u > 0], "prop", "entr", weights=u[u > 0])
    assert h.merges.tolist() == kept.merges.tolist()
    assert kelvra.merge_hierarchy(posterior).weights is None
    # a replicate's rows keep their weights
    lean = _lean(h, False)
    got = _replicate(lean, 3, {})
    rows = np.random.default_rng(3).integers(0, n, n)
    r = kelvra.merge_hierarchy(posterior[rows], "prop", "entr", weights=u[rows])
    want = _engine.shared_clusters(*lean["merges"], r.merges["first"], r.merges["second"],
                                   lean["n_components"])
    assert [list(x) for x in got[:2]] == [list(x) for x in want]
    b = kelvra.bootstrap_hierarchy(h, n_resamples=3, refit=False, random_state=1)
    assert b.failed == 0


BAD = [
    (np.array([1.0, -1.0, np.nan]), ValueError,
     "`weights` must be finite and non-negative; weights[1] is -1.0."),
    (np.array([1.0, 1.0, np.inf]), ValueError, "weights[2] is inf."),
    (np.array([1.0, np.nan, 1.0]), ValueError, "weights[1] is nan."),
    (np.ones(2), ValueError, "one weight per observation (3), not 2."),
    (np.zeros(3), ValueError, "`weights` must not all be zero."),
    (np.ones((3, 1)), TypeError, "must be a 1-D array of numbers"),
    (["1", "1", "1"], TypeError, "must be a 1-D array of numbers"),
    (np.array([True, True, False]), TypeError, "must be a 1-D array of numbers"),
]


@pytest.mark.parametrize("weights,error,message", BAD)
def test_bad_weights_are_refused_naming_the_first_bad_one(weights, error, message):
    p = np.array([[0.5, 0.5], [0.25, 0.75], [1.0, 0.0]])
    with pytest.raises(error) as e:
        kelvra.merge_hierarchy(p, weights=weights)
    assert message in str(e.value)
    with pytest.raises(error) as e:
        kelvra.criterion_matrix(p, weights=weights)
    assert message in str(e.value)


def test_weights_are_refused_where_they_mean_nothing():
    mix = {"weights": np.array([0.5, 0.5]), "means": np.array([[0.0], [3.0]]),
           "covariances": np.ones((2, 1, 1))}
    with pytest.raises(ValueError, match="the Gaussian criteria take no observation weights"):
        kelvra.merge_hierarchy(mix, criterion="bhat", weights=np.ones(3))
    with pytest.raises(ValueError, match="the Gaussian criteria take no observation weights"):
        kelvra.criterion_matrix(mix, criterion="bhat", weights=np.ones(3))
    p = np.array([[0.5, 0.3, 0.2], [0.25, 0.7, 0.05], [0.1, 0.0, 0.9]])
    h = kelvra.merge_hierarchy(p, weights=np.ones(3))
    with pytest.raises(ValueError, match="not defined for a hierarchy built with `weights`"):
        h.suggest_k(axis="merged")
