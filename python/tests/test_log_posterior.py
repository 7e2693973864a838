"""The log path of the log-ratio scores: a plain reference written out row
by row on fixtures whose probabilities underflow, the log posteriors of
scikit-learn's Gaussian mixtures, and the checks of a given log posterior."""

import math
import re
import warnings

import numpy as np
import pytest
from scipy.special import logsumexp
from sklearn.mixture import BayesianGaussianMixture, GaussianMixture

import kelvra
from kelvra import _engine

from helpers import same

LOWEST = -np.finfo(np.float64).max


def log_sum(x, y):
    """log(exp(x) + exp(y)) as the core defines it: the larger first (y
    where the comparison fails), two equal infinities as they are."""
    hi, lo = (x, y) if x > y else (y, x)
    if hi == lo and math.isinf(hi):
        return hi
    return hi + math.log1p(math.exp(lo - hi))


def log_score(score, la, lb):
    if score == "coda":
        return lb - la
    t = la + la
    t = t * lb
    t = t - lb * lb
    return t - la * la


def weight_of(weight, row, a):
    if weight == "cnst":
        return 1.0
    if weight == "prop":
        return row[a]
    return 1.0 if all(row[a] >= v for v in row) else 0.0


def criterion(P, L, weight, score, a, b):
    sum_ws = sum_w = 0.0
    for i in range(len(P[0])):
        w = weight_of(weight, [c[i] for c in P], a)
        sum_ws = sum_ws + w * log_score(score, L[a][i], L[b][i])
        sum_w = sum_w + w
    return sum_ws / sum_w if sum_w != 0 else math.nan


def matrix(P, L, weight, score):
    k = len(P)
    return np.array([[criterion(P, L, weight, score, a, b) for b in range(k)] for a in range(k)])


def merges(P, L, weight, score, product):
    out = []
    while len(P) >= 2:
        m = matrix(P, L, weight, score)
        best = (-1, -1, LOWEST)
        for a in range(len(P)):
            for b in range(len(P)):
                if a != b and m[a, b] > best[2]:
                    best = (a, b, m[a, b])
        out.append(best)
        if len(P) == 2:
            break
        a, b, _ = best
        lo, hi = min(a, b), max(a, b)
        P[lo] = [x * y if product else x + y for x, y in zip(P[a], P[b])]
        L[lo] = [x + y if product else log_sum(x, y) for x, y in zip(L[a], L[b])]
        del P[hi], L[hi]
    return out


def from_joint(J):
    L = J - logsumexp(J, axis=1, keepdims=True)
    return np.asfortranarray(np.exp(L)), np.asfortranarray(L)


def fixtures():
    rng = np.random.default_rng(37)
    J = rng.normal(0, 3, (30, 5))
    far = J.copy()
    far.flat[rng.choice(far.size, 45, replace=False)] = -np.array([60.0, 200.0, 800.0, 1500.0, 1e4] * 9)
    tied = J[:10, :4].copy()
    tied[:, 1] = tied[:, 0]
    out = {"plain": from_joint(J), "underflowed": from_joint(far), "tied": from_joint(tied)}
    P, L = (a.copy(order="F") for a in out["underflowed"])
    P[4, 1] = L[4, 1] = np.nan
    out["nan"] = (P, L)
    P, L = (a.copy(order="F") for a in out["underflowed"])
    L[np.flatnonzero((P == 0).ravel(order="F"))[:8] % P.shape[0],
      np.flatnonzero((P == 0).ravel(order="F"))[:8] // P.shape[0]] = -np.inf
    out["minus_inf"] = (P, L)
    return out


@pytest.mark.parametrize("name", ["plain", "underflowed", "tied", "nan", "minus_inf"])
def test_the_log_path_is_the_plain_definition(name):
    P, L = fixtures()[name]
    cols = lambda a: [list(map(float, a[:, j])) for j in range(a.shape[1])]
    for w in ("cnst", "prop", "dich"):
        for s in ("coda", "coda.norm"):
            want = matrix(cols(P), cols(L), w, s)
            for t in (1, 4):
                assert same(_engine.criteria(P, w, s, t, None, L), want), (w, s, t)
            for product in (False, True):
                want = merges(cols(P), cols(L), w, s, product)
                for t in (1, 4):
                    try:
                        _, a, b, value = _engine.checked_merges(P, w, s, product, t, None, L)
                    except kelvra.NoPairError:
                        continue
                    if a is None:  # the checks refuse a NaN in the posterior
                        assert name == "nan"
                        continue
                    assert [tuple(x) for x in zip(a, b)] == [x[:2] for x in want], (w, s)
                    assert same(value, [x[2] for x in want]), (w, s, product, t)


def fitted(kind=GaussianMixture, far=True):
    rng = np.random.default_rng(1)
    spread = 40 if far else 2
    X = np.vstack([rng.normal(0, 1, (150, 2)), rng.normal(spread, 1, (150, 2)),
                   rng.normal((0, spread), 1, (150, 2))])
    return kind(n_components=3, random_state=0, max_iter=500).fit(X), X


@pytest.mark.parametrize("kind", [GaussianMixture, BayesianGaussianMixture])
def test_log_posterior_is_scikit_learns_on_every_thread_count(kind):
    gm, X = fitted(kind)
    L = kelvra.log_posterior(gm, X, threads=1)
    assert same(kelvra.log_posterior(gm, X, threads=4), L)
    w = gm._estimate_weighted_log_prob(X)
    np.testing.assert_allclose(L, w - logsumexp(w, axis=1, keepdims=True), rtol=0, atol=1e-9)
    np.testing.assert_allclose(np.exp(L), gm.predict_proba(X), rtol=0, atol=1e-12)
    assert L.min() < -100 and np.isfinite(L).all()


@pytest.mark.parametrize("x", [1e4, 1e8, 1e12])
def test_far_from_every_component_the_log_posterior_keeps_its_precision(x):
    # x midway between two equal components: the log posterior is exactly
    # log(1/2), which taking the top out after adding log(2) rounds away
    mix = {"weights": [0.5, 0.5], "means": [[0.0], [2 * x]], "covariances": [[[1.0]], [[1.0]]]}
    L = kelvra.log_posterior(mix, [[x], [-x], [3 * x], [0.0]])
    assert same(L[0], np.full(2, -math.log(2)))
    # kelvra's own check takes its output
    kelvra.merge_hierarchy(np.exp(L[:1]), "cnst", "coda", log_posterior=L[:1])


def test_observations_without_a_log_posterior_are_refused_by_the_row():
    mix = {"weights": [0.5, 0.5], "means": [[0.0, 0.0], [3.0, 0.0]],
           "covariances": [np.eye(2), np.eye(2)]}
    near = [[0.0, 0.0], [3.0, 0.0]]
    far = ("`X` must hold observations within reach of the components; row {} is so far "
           "from every one that its log density is -Inf under each")
    cases = [
        ([[1e200, 0.0]], far.format(0)),
        (near + [[0.0, -1e200], [1e300, 1e300]], far.format(2)),
        (near + [[0.0, np.inf]], "`X` must hold finite numbers; row 2 holds inf."),
        (near + [[np.nan, 1.0]], "`X` must hold finite numbers; row 2 holds nan."),
    ]
    gm, X = fitted(BayesianGaussianMixture)
    for x, text in cases:
        for t in (1, 3):
            with pytest.raises(ValueError, match=re.escape(text)):
                kelvra.log_posterior(mix, x, threads=t)
        # a variational fit takes its own log probabilities, and the same checks
        with pytest.raises(ValueError, match=re.escape(text)):
            kelvra.log_posterior(gm, np.asarray(x) + X[:1])


def test_a_fit_and_its_log_posterior_as_an_array_give_the_same_values():
    gm, X = fitted()
    L = kelvra.log_posterior(gm, X)
    P = gm.predict_proba(X)
    for s in ("coda", "coda.norm"):
        h = kelvra.merge_hierarchy(gm, "dich", s, X=X)
        g = kelvra.merge_hierarchy(P, "dich", s, log_posterior=L)
        assert same(h.merges["criterion"], g.merges["criterion"])
        assert np.isfinite(h.merges["criterion"]).all()
        assert same(kelvra.criterion_matrix(gm, "cnst", s, X=X),
                    kelvra.criterion_matrix(P, "cnst", s, log_posterior=L))


def test_where_nothing_underflows_the_paths_agree_up_to_rounding():
    gm, X = fitted(far=False)
    L = kelvra.log_posterior(gm, X)
    P = np.exp(L)
    assert (P > 0).all()
    for w in ("cnst", "prop", "dich"):
        for s in ("coda", "coda.norm"):
            with_logs = kelvra.criterion_matrix(P, w, s, log_posterior=L)
            without = kelvra.criterion_matrix(P, w, s)
            assert (np.abs(with_logs - without) <= 1e-10 * np.abs(without)).all(), (w, s)
            # False: the probabilities' own arithmetic, to the bit
            assert same(kelvra.criterion_matrix(gm, w, s, X=X, log_posterior=False),
                        kelvra.criterion_matrix(gm.predict_proba(X), w, s))


def test_a_given_log_posterior_must_be_one():
    gm, X = fitted()
    L = kelvra.log_posterior(gm, X)
    P = gm.predict_proba(X)

    def bad(i, j, v):
        out = L.copy()
        out[i, j] = v
        return out

    cases = [
        (L[1:], ValueError, "must be a 450 x 3 array, as the posterior is"),
        ("logs", TypeError, "must be None, False or a 2-D array"),
        (bad(2, 1, np.nan), ValueError, "must not contain NaN; the first is in row 2, column 1."),
        (bad(3, 0, 0.5), ValueError, "at most 0; row 3, column 0 holds 0.5."),
        (bad(4, int(np.argmax(L[4])), -50.0), ValueError, "rows whose exps sum to 1; the log of the sum of row 4"),
    ]
    for given, error, text in cases:
        with pytest.raises(error, match=text.replace("(", r"\(").replace(".", r"\.")):
            kelvra.merge_hierarchy(P, "cnst", "coda", log_posterior=given)
        with pytest.raises(error, match=text.replace("(", r"\(").replace(".", r"\.")):
            kelvra.criterion_matrix(P, "cnst", "coda", log_posterior=given)


def test_a_given_log_posterior_is_matched_by_name_where_both_have_names():
    pd = pytest.importorskip("pandas")
    gm, X = fitted()
    names = ["a", "b", "c"]
    L = pd.DataFrame(kelvra.log_posterior(gm, X), columns=names)
    P = pd.DataFrame(gm.predict_proba(X), columns=names)
    for s in ("coda", "coda.norm"):
        want = kelvra.merge_hierarchy(P, "prop", s, log_posterior=L.to_numpy())
        got = kelvra.merge_hierarchy(P, "prop", s, log_posterior=L[["c", "a", "b"]])
        assert (got.merges == want.merges).all()
        assert same(kelvra.criterion_matrix(P, "cnst", s, log_posterior=L[["b", "c", "a"]]),
                    kelvra.criterion_matrix(P, "cnst", s, log_posterior=L.to_numpy()))
    # an array posterior has no names: by position
    assert not same(kelvra.criterion_matrix(P.to_numpy(), "cnst", "coda", log_posterior=L[["c", "a", "b"]]),
                    kelvra.criterion_matrix(P.to_numpy(), "cnst", "coda", log_posterior=L))
    cases = [
        (["a", "b", "x"], "must name its columns after the posterior's components ('a', 'b', 'c'); "
                          "'x' is not one of them."),
        (["a", "b", "b"], "must name each component once; 'b' names two columns."),
    ]
    for columns, text in cases:
        bad = L.set_axis(columns, axis=1)
        for call in (kelvra.merge_hierarchy, kelvra.criterion_matrix):
            with pytest.raises(ValueError, match=re.escape(text)):
                call(P, "cnst", "coda", log_posterior=bad)


def test_the_zeros_warning_for_a_fit_names_the_log_path():
    gm, X = fitted()
    with warnings.catch_warnings():
        warnings.simplefilter("error", kelvra.ZeroWarning)
        kelvra.criterion_matrix(gm, "cnst", "coda", X=X)
    with pytest.warns(kelvra.ZeroWarning, match="log_posterior=None"):
        kelvra.criterion_matrix(gm, "cnst", "coda", X=X, log_posterior=False)
    with pytest.warns(kelvra.ZeroWarning, match=r"kelvra\.replace_zeros\(posterior\)"):
        kelvra.criterion_matrix(gm.predict_proba(X), "cnst", "coda")


def far_apart():
    """Three components so far apart that each row's other two
    probabilities underflow to 0: every log ratio of the probabilities is
    infinite, so no pair has a comparable criterion there."""
    rng = np.random.default_rng(5)
    X = np.concatenate([rng.normal(m, 1, 10) for m in (0, 100, 200)])[:, None]
    return GaussianMixture(3, random_state=0).fit(X), X


def test_the_hierarchy_records_the_log_path_and_says_so():
    gm, X = far_apart()
    L = kelvra.log_posterior(gm, X)
    cases = [  # (call, log path, log posterior kept)
        (lambda: kelvra.merge_hierarchy(gm, "cnst", "coda", X=X), True, L),
        (lambda: kelvra.merge_hierarchy(gm.predict_proba(X), "dich", "coda.norm",
                                        log_posterior=L), True, L),
        (lambda: kelvra.merge_hierarchy(gm, "cnst", "entr", X=X, log_posterior=L), False, None),
        (lambda: kelvra.merge_hierarchy(gm.predict_proba(X), "cnst", "coda.norm"), False, None),
    ]
    for call, path, kept in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                h = call()
            except kelvra.NoPairError:
                assert not path
                continue
        assert h.log_path is path
        assert (h.log_posterior is None) if kept is None else same(h.log_posterior, kept)
        assert ("log ratios from the log posteriors" in repr(h)) is path


def test_the_print_says_when_the_logs_came_from_the_fit():
    gm, X = far_apart()
    L = kelvra.log_posterior(gm, X)
    cases = [  # (call, computed from the fit's parameters)
        (lambda: kelvra.merge_hierarchy(gm, "cnst", "coda", X=X), True),
        (lambda: kelvra.merge_hierarchy(gm, "cnst", "coda", X=X, log_posterior=L), False),
        (lambda: kelvra.merge_hierarchy(gm.predict_proba(X), "dich", "coda.norm",
                                        log_posterior=L), False),
    ]
    for call, own in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            h = call()
        assert h.log_from_fit is own
        assert ("log posteriors of the fit's parameters" in repr(h)) is own


def test_the_no_pair_message_names_the_remedy_of_its_input():
    gm, X = far_apart()
    cases = [  # (posterior, X, remedy)
        (gm, X, "log_posterior=None (the default, with X) computes the log ratios"),
        (gm.predict_proba(X), None, "kelvra.replace_zeros() replaces them."),
    ]
    for posterior, data, remedy in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(kelvra.NoPairError) as e:
                kelvra.merge_hierarchy(posterior, "cnst", "coda", X=data, log_posterior=False)
        assert "whose log ratios are infinite; " + remedy in str(e.value)
    # other scores get the matrix remedy: the log path would not help them
    assert "replace_zeros" in kelvra.zeros.zero_remedy(gm.predict_proba(X), "entr", gm, every=True)
