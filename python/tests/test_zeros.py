"""replace_zeros() and the warning of zeros before a log-ratio score."""

import re
import warnings

import numpy as np
import pytest

import kelvra
from helpers import same

TINY = 1e-310  # subnormal: replaced as a zero
XMIN = np.finfo(np.float64).tiny


@pytest.mark.parametrize("x, delta", [
    ([[0.7, 0.3, 0.0], [0.5, 0.25, 0.25]], 1e-6),
    ([[0.0, 0.0, 1.0], [0.2, 0.0, 0.8], [1.0, 0.0, 0.0]], 1e-3),
    ([[0.4, TINY, 0.6, 0.0]], 1e-9),
    ([[0.2, 0.0, 0.6]], 0.1),  # a row short of 1 keeps its own sum
])
def test_replace_zeros_keeps_row_sums_and_ratios(x, delta):
    x = np.array(x)
    given = x.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        q = kelvra.replace_zeros(x, delta)
    replaced = x < XMIN
    assert same(q[replaced], np.full(replaced.sum(), delta))
    np.testing.assert_allclose(q.sum(axis=1), np.where(replaced, 0, x).sum(axis=1), rtol=1e-15)
    for i in range(x.shape[0]):
        kept = ~replaced[i]
        np.testing.assert_allclose(q[i, kept] / q[i, kept][0], x[i, kept] / x[i, kept][0], rtol=1e-15)
    untouched = ~replaced.any(axis=1)
    assert same(q[untouched], x[untouched])
    assert same(x, given)  # a new array: the input is left alone


def test_the_default_delta_stays_below_every_value_kept():
    p = np.array([[0.5, 0.5 - 3e-200, 3e-200, 0.0], [1.0, 0.0, 0.0, 0.0]])
    assert same(kelvra.replace_zeros(p)[p == 0], np.full(4, 0.65 * 3e-200))
    sub = np.array([[1 - 3e-308, 3e-308, 1e-312, 0.0]])  # 0.65 * 3e-308 is subnormal
    assert same(kelvra.replace_zeros(sub)[0, 2:], np.full(2, XMIN))


@pytest.mark.parametrize("p", [
    [[1.0, 0.0, 0.0], [0.6, 0.4, 0.0]],  # 0.65 * 0.4 would take half of row 0
    [[0.9, 0.0, 0.0, 0.0, 0.1], [0.2, 0.3, 0.5, 0.0, 0.0]],
    [[0.5, 0.5 - 3e-200, 3e-200, 0.0], [1.0, 0.0, 0.0, 0.0]],
])
def test_the_default_delta_moves_no_kept_value_by_more_than_a_millionth(p):
    p = np.array(p)
    q = kelvra.replace_zeros(p)
    kept = p > 0
    assert np.abs(q[kept] / p[kept] - 1).max() <= 1e-6 * (1 + 1e-9)
    assert (q[~kept] == q[~kept][0]).all() and q[~kept][0] < p[kept].min()


def test_a_row_of_zeros_only_is_an_error_that_names_it():
    p = np.array([[1.0, 0.0, 0.0], [0.0, TINY, 0.0], [0.6, 0.4, 0.0]])
    for delta in (None, 1e-3):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(ValueError, match="^Row 1 of the posterior matrix is all zeros: "):
                kelvra.replace_zeros(p, delta)


@pytest.mark.parametrize("delta, error, message", [
    (-1, ValueError, "`delta` must be a single positive number, not -1."),
    (np.inf, ValueError, "`delta` must be a single positive number, not inf."),
    ([1e-3, 1e-4], TypeError, "`delta` must be a single positive number, not an object of type list."),
    ("small", TypeError, '`delta` must be a single positive number, not "small".'),
    (0.6, ValueError, "row 1 has 2 zeros and other values summing to 1, so `delta` must be "
                      "less than 0.5, not 0.6."),
])
def test_replace_zeros_says_what_delta_must_be(delta, error, message):
    with pytest.raises(error) as e:
        kelvra.replace_zeros(np.array([[0.7, 0.3, 0.0], [1.0, 0.0, 0.0]]), delta)
    assert message in str(e.value)


def test_replace_zeros_needs_a_positive_value_for_its_default():
    with pytest.raises(ValueError, match="must have a positive value for the default `delta`"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            kelvra.replace_zeros(np.zeros((2, 2)))


NO_LAST_PAIR = np.array([[0.6, 0.0, 0.4], [0.1, 0.8, 0.1]])
REMEDY = "kelvra.replace_zeros() replaces them."


@pytest.mark.parametrize("weight", ["cnst", "dich"])  # a pass of its own, and inside the engine's
@pytest.mark.parametrize("score", ["coda", "coda.norm"])
def test_log_ratio_scores_warn_of_zeros(weight, score):
    message = re.escape(f'`posterior` has 1 exact zero (17% of its cells); with score "{score}" '
                        "each makes a log ratio infinite")
    with pytest.warns(kelvra.ZeroWarning, match=message) as record:
        kelvra.merge_hierarchy(NO_LAST_PAIR, weight, score)
    assert record[0].filename == __file__
    with pytest.warns(kelvra.ZeroWarning, match=message):
        kelvra.criterion_matrix(NO_LAST_PAIR, weight, score)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvra.merge_hierarchy(NO_LAST_PAIR, weight, "entr")
        h = kelvra.merge_hierarchy(kelvra.replace_zeros(NO_LAST_PAIR), weight, score)
    assert np.isfinite(h.merges["criterion"]).all()


@pytest.mark.parametrize("p, text", [
    ([[0.6, 5e-324, 0.4], [0.1, 0.8, 0.1]], "1 subnormal value (17%"),
    ([[0.6, 5e-324, 0.4], [0.0, 0.9, 0.1], [0.0, 1.0, 5e-324]], "2 exact zeros and 2 subnormal values (44%"),
])
def test_the_warning_counts_subnormal_values_beside_the_zeros(p, text):
    p = np.array(p)
    for run in (kelvra.merge_hierarchy, kelvra.criterion_matrix):
        with pytest.warns(kelvra.ZeroWarning, match=re.escape(f"`posterior` has {text} of its cells)")):
            run(p, "cnst", "coda")


def test_a_failure_names_the_subnormal_values_beside_the_zeros():
    stuck = np.array([[0.5, 0.5, 5e-324, 0], [5e-324, 0, 0.5, 0.5]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match="The posterior has 2 exact zeros and 2 subnormal values, whose"):
            kelvra.merge_hierarchy(stuck, "cnst", "coda.norm")


def test_failures_that_zeros_may_cause_name_the_remedy():
    stuck = np.array([[0.5, 0.5, 0, 0], [0, 0, 0.5, 0.5]])
    with pytest.raises(ValueError) as e:
        kelvra.merge_hierarchy(stuck, "cnst", "coda.norm")
    assert str(e.value).endswith(
        "no merge can follow. The posterior has 4 exact zeros, whose log ratios are infinite; "
        + REMEDY)
    # a criterion of +Inf: log(b / 0) in the last row
    unreached = np.array([[0.5, 0.5, 0.0], [0.5, 0.5, 0.0], [0.0, 0.5, 0.5]])
    h = kelvra.merge_hierarchy(unreached, "cnst", "coda")
    with pytest.warns(UserWarning, match="not finite at step") as record:
        h.suggest_k()
    assert str(record[0].message).endswith(REMEDY)


def test_a_real_fit_merges_with_a_log_ratio_score_once_its_zeros_are_replaced():
    mixture = pytest.importorskip("sklearn.mixture")
    from sklearn.datasets import load_wine

    X = load_wine().data
    gm = mixture.GaussianMixture(6, random_state=1).fit(X)
    # the probabilities as given; by default the fit's log posteriors are read
    with pytest.warns(kelvra.ZeroWarning):
        raw = kelvra.merge_hierarchy(gm, "cnst", "coda", X=X, log_posterior=False)
    assert not np.isfinite(raw.merges["criterion"]).all()
    assert np.isfinite(kelvra.merge_hierarchy(gm, "cnst", "coda", X=X).merges["criterion"]).all()
    h = kelvra.merge_hierarchy(kelvra.replace_zeros(gm, X=X), "cnst", "coda")
    assert np.isfinite(h.merges["criterion"]).all() and h.suggest_k() is not None
