"""suggest_k(rule="predictive"): the prediction strength over random halvings,
against a plain count of the pairs each half's clusters keep together."""

import re
from itertools import combinations
from math import comb

import numpy as np
import pytest

import kelvra
from helpers import full_covariances, plain_levels
from kelvra import _predictive

sklearn_mixture = pytest.importorskip("sklearn.mixture")
from scipy.stats import multivariate_normal  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.mixture import _gaussian_mixture as sk  # noqa: E402


def blobs(centres, sizes, scale, seed):
    rng = np.random.default_rng(seed)
    return np.vstack([rng.normal(c, scale, (n, len(c))) for c, n in zip(centres, sizes)])


# three round groups far apart
CLEAR = blobs([(0, 0), (8, 0), (4, 7)], [41, 40, 40], 1.0, 1)
# three groups that touch, so that the strengths fall between 0 and 1; an odd
# count, so that the halves differ in size
TOUCHING = blobs([(0, 0), (2.5, 0), (1, 2.5)], [41, 30, 30], 1.0, 2)


def fitted(x, k=6, covariance_type="full", **params):
    return sklearn_mixture.GaussianMixture(k, covariance_type=covariance_type, random_state=0,
                                           **params).fit(x)


def weighted_densities(fit, x):
    """Row i: w_j N(x_i; mu_j, Sigma_j) for each component j."""
    return np.column_stack([w * multivariate_normal(m, c).pdf(x) for w, m, c in
                            zip(fit.weights_, fit.means_, full_covariances(fit))])


def plain_half_strengths(own, other, x):
    """own's clusters of its observations x at k = 2 .. K, each observation
    in the cluster of its most probable component; for each cluster the
    pairs of its observations that other's most probable cluster at k (the
    summed densities of its components) puts together, counted one by one;
    the least share over own's clusters."""
    own_density = weighted_densities(own.fit, x)
    other_density = weighted_densities(other.fit, x)
    component = [int(np.argmax(row)) for row in own_density]
    out = []
    for k in range(2, own.n_components + 1):
        cluster_of = {c: j for j, cl in enumerate(own.level(k)) for c in cl}
        mine = [cluster_of[c] for c in component]
        theirs = [int(np.argmax([sum(row[c] for c in cl) for cl in other.level(k)]))
                  for row in other_density]
        shares = []
        for j in range(k):
            members = [i for i in range(len(x)) if mine[i] == j]
            if len(members) < 2:
                shares.append(1.0)
                continue
            together = sum(theirs[a] == theirs[b] for a, b in combinations(members, 2))
            shares.append(together / comb(len(members), 2))
        out.append(min(shares))
    return np.array(out)


def plain_strengths(h, x, halvings):
    """The mean over the halvings of the two halves' strengths, each half
    refitted and merged as the rule does."""
    start = h.fit.predict_proba(x)
    by_halving = []
    for perm in halvings:
        halves = perm[: len(perm) // 2], perm[len(perm) // 2:]
        own, other = (_predictive.half_hierarchy(h, x[r], start[r]) for r in halves)
        by_halving.append((plain_half_strengths(own, other, x[halves[0]])
                           + plain_half_strengths(other, own, x[halves[1]])) / 2)
    return np.mean(by_halving, axis=0)


CASES = [
    ("demp", "moments", "full"),
    ("bhat", "data", "diag"),
    ("ridge.ratio", "moments", "tied"),
    ("ridge.uni", "moments", "spherical"),
]


@pytest.mark.parametrize("criterion,merged,covariance_type", CASES)
def test_the_strengths_and_the_suggestion_are_the_plain_ones(criterion, merged, covariance_type):
    h = kelvra.merge_hierarchy(fitted(TOUCHING, 5, covariance_type), criterion=criterion,
                               X=TOUCHING, merged=merged)
    rng = np.random.default_rng(11)
    halvings = [rng.permutation(len(TOUCHING)) for _ in range(3)]
    x, start = _predictive.halving_sample(h, None)
    strengths = _predictive.prediction_strengths(h, x, start, halvings)
    expected = plain_strengths(h, TOUCHING, halvings)
    np.testing.assert_allclose(strengths, expected, rtol=1e-13, atol=0)
    assert 0 < strengths.min() < 1  # the fixture tells clusters apart, not perfectly
    # the halvings are numpy's permutations of the rows, drawn in turn from random_state
    above = np.flatnonzero(expected > 0.6)
    assert h.suggest_k(rule="predictive", cutoff=0.6, M=3, random_state=11) == \
        (above[-1] + 2 if above.size else 1)


@pytest.mark.parametrize("covariance_type", ["full", "tied", "diag", "spherical"])
def test_each_half_starts_from_scikit_learns_m_step(covariance_type):
    resp = np.random.default_rng(3).dirichlet(np.full(4, 0.5), len(TOUCHING))
    nk, means, cov = sk._estimate_gaussian_parameters(TOUCHING, resp, 1e-4, covariance_type)
    chol = sk._compute_precision_cholesky(cov, covariance_type)
    precisions = chol**2 if covariance_type in ("diag", "spherical") else \
        chol @ np.swapaxes(chol, -1, -2)
    weights, mine_means, mine_precisions = _predictive.m_step(TOUCHING, resp, 1e-4,
                                                              covariance_type)
    for a, b in [(weights, nk / len(TOUCHING)), (mine_means, means),
                 (mine_precisions, precisions)]:
        np.testing.assert_allclose(a, b, rtol=1e-10)
    # the refit keeps the fit's model and EM settings and starts there
    fit = fitted(TOUCHING, 4, covariance_type, tol=1e-6, reg_covar=1e-4, max_iter=500)
    refit = _predictive.refit_half(fit, TOUCHING, resp)
    plain = sklearn_mixture.GaussianMixture(
        4, covariance_type=covariance_type, tol=1e-6, reg_covar=1e-4, max_iter=500,
        weights_init=nk / len(TOUCHING), means_init=means, precisions_init=precisions
    ).fit(TOUCHING)
    assert refit.n_iter_ == plain.n_iter_
    np.testing.assert_allclose(refit.means_, plain.means_, rtol=1e-8)


@pytest.mark.parametrize("criterion", ["demp", "bhat", "ridge.ratio"])
def test_three_clear_groups_in_six_components_give_three(criterion):
    h = kelvra.merge_hierarchy(fitted(CLEAR), criterion=criterion, X=CLEAR)
    assert h.suggest_k(rule="predictive", M=5, random_state=0) == 3
    # a cutoff no strength exceeds keeps one cluster
    assert h.suggest_k(rule="predictive", cutoff=1, M=2, random_state=0) == 1


def recorded_strengths(monkeypatch):
    seen = []
    plain = _predictive.prediction_strengths

    def spy(*args):
        seen.append(plain(*args))
        return seen[-1]

    monkeypatch.setattr(_predictive, "prediction_strengths", spy)
    return seen


def test_the_same_random_state_gives_the_same_strengths(monkeypatch):
    h = kelvra.merge_hierarchy(fitted(TOUCHING, 5), criterion="demp", X=TOUCHING)
    seen = recorded_strengths(monkeypatch)
    for state in [5, 5, np.random.default_rng(5), np.random.SeedSequence(5), 6]:
        h.suggest_k(rule="predictive", M=3, random_state=state)
    assert all(np.array_equal(seen[0], s) for s in seen[1:4])
    assert not np.array_equal(seen[0], seen[4])


def test_the_observations_may_be_given_in_place_of_those_kept(monkeypatch):
    fit = fitted(TOUCHING, 5)
    kept = kelvra.merge_hierarchy(fit, criterion="bhat", X=TOUCHING, merged="data")
    bare = kelvra.merge_hierarchy(fit, criterion="bhat", merged="data", data=TOUCHING)
    seen = recorded_strengths(monkeypatch)
    kept.suggest_k(rule="predictive", M=2, random_state=1)
    bare.suggest_k(rule="predictive", M=2, random_state=1, data=TOUCHING)
    assert np.array_equal(seen[0], seen[1])


def test_failed_halvings_are_left_out_with_a_warning(monkeypatch):
    h = kelvra.merge_hierarchy(fitted(TOUCHING, 5), criterion="bhat", X=TOUCHING)
    x, start = _predictive.halving_sample(h, None)
    rng = np.random.default_rng(2)
    halvings = [rng.permutation(len(x)) for _ in range(3)]
    kept = _predictive.prediction_strengths(h, x, start, halvings[1:])
    calls = []
    refit = _predictive.refit_half

    def failing_first(*args):
        calls.append(1)
        if len(calls) == 1:
            raise ValueError("Fitting the mixture model failed")
        return refit(*args)

    monkeypatch.setattr(_predictive, "refit_half", failing_first)
    with pytest.warns(UserWarning, match=re.escape(
            'the refit of the GaussianMixture (covariance_type "full") to half of the data '
            "failed in 1 of the 3 halvings; the prediction strengths are the means over the "
            "other 2.")):
        strengths = _predictive.prediction_strengths(h, x, start, halvings)
    assert np.array_equal(strengths, kept)


def test_a_refit_that_never_converges_fails_every_halving():
    with pytest.warns(ConvergenceWarning):
        fit = fitted(TOUCHING, 5, max_iter=1)
    h = kelvra.merge_hierarchy(fit, criterion="bhat", X=TOUCHING)
    with pytest.raises(ValueError, match=re.escape(
            '`rule="predictive"`: the refit of the GaussianMixture (covariance_type "full") '
            "to half of the data failed in all 2 halvings (the first: ")):
        h.suggest_k(rule="predictive", M=2, random_state=0)


@pytest.fixture
def loky_workers():
    """Ends the worker processes joblib keeps for reuse once the test is done."""
    yield
    from joblib.externals.loky import get_reusable_executor

    get_reusable_executor().shutdown(wait=True)


def test_the_refits_are_identical_for_every_n_jobs(monkeypatch, loky_workers):
    from joblib import parallel_backend

    h = kelvra.merge_hierarchy(fitted(TOUCHING, 5), criterion="ridge.ratio", X=TOUCHING)
    seen = recorded_strengths(monkeypatch)
    for n_jobs in (1, 2):
        h.suggest_k(rule="predictive", M=5, random_state=3, n_jobs=n_jobs)
    # the active backend's count
    with parallel_backend("loky", n_jobs=2):
        h.suggest_k(rule="predictive", M=5, random_state=3)
    assert len(seen) == 3 and 0 < seen[0].min() < 1
    assert all(np.array_equal(seen[0], s) for s in seen[1:])


def test_n_jobs_is_checked_and_goes_with_the_predictive_rule_alone():
    h = kelvra.merge_hierarchy(fitted(CLEAR, 3), criterion="bhat", X=CLEAR)
    count = ("`n_jobs` must be None or a whole number other than 0 (-1 for every CPU allowed, "
             "-2 for all but one, and so on), not ")
    cases = [
        ({"n_jobs": 1.5}, TypeError, count + "1.5."),
        ({"n_jobs": "a"}, TypeError, count + '"a".'),
        ({"n_jobs": True}, TypeError, count),
        ({"n_jobs": 0}, ValueError, count + "0."),
        ({"n_jobs": 2, "rule": "cutoff", "M": None}, ValueError,
         '`n_jobs` goes with `rule="predictive"`, whose refits it runs on workers; the cutoff '
         "rule takes none, not 2."),
        ({"n_jobs": 2, "rule": "dip"}, ValueError,
         '`n_jobs` goes with `rule="predictive"`, whose refits it runs on workers; the dip '
         "rule takes none, not 2."),
        ({"progress": "yes"}, TypeError, '`progress` must be True, False or None, not "yes".'),
    ]
    for args, error, text in cases:
        with pytest.raises(error, match="^" + re.escape(text)):
            h.suggest_k(**{"rule": "predictive", "M": 2, **args})


def test_what_the_rule_refuses():
    fit = fitted(CLEAR, 3)
    h = kelvra.merge_hierarchy(fit, criterion="bhat", X=CLEAR)
    g = fit.means_
    mapping = kelvra.merge_hierarchy({"weights": fit.weights_, "means": g,
                                      "covariances": fit.covariances_}, criterion="bhat")
    bayes = sklearn_mixture.BayesianGaussianMixture(n_components=3, random_state=0).fit(CLEAR)
    cases = [
        (kelvra.merge_hierarchy(fit.predict_proba(CLEAR)), {}, ValueError,
         '`rule="predictive"` stops the merging of fpc\'s "predictive": `h` must be a '
         'hierarchy of a Gaussian mixture by `criterion` "bhat", "ridge.ratio", "ridge.uni", '
         '"demp", not of weight "cnst" and score "entr".'),
        (mapping, {}, ValueError,
         '`rule="predictive"` refits the mixture to halves of its data: `h` must be built '
         "from a fitted scikit-learn GaussianMixture, not a mapping of parameters."),
        (kelvra.merge_hierarchy(bayes, criterion="bhat", X=CLEAR), {}, ValueError,
         "`rule=\"predictive\"` refits the mixture to halves of its data: `h` must be built "
         "from a fitted scikit-learn GaussianMixture, not a "
         "BayesianGaussianMixture."),
        (kelvra.merge_hierarchy(fit, criterion="bhat"), {}, ValueError,
         '`rule="predictive"` refits the mixture to halves of its data: give the '
         "observations it was fitted to as `data`, or build `h` with them"),
        (h, {"data": CLEAR[:, :1]}, ValueError,
         "`data` must be a 2-D array of finite numbers with one column per dimension of "
         "the mixture (2), not an array of shape (121, 1)."),
        (h, {"M": 0}, ValueError, "`M` must be a whole number of at least 1, not 0."),
        (h, {"M": 2.5}, ValueError, "`M` must be a whole number of at least 1, not 2.5."),
        (h, {"M": "5"}, TypeError, '`M` must be a whole number of at least 1, not "5".'),
        (h, {"cutoff": "0.75"}, TypeError, '`cutoff` must be a single number, not "0.75".'),
        (h, {"random_state": -1}, TypeError,
         "`random_state` must be None, a whole number of at least 0, a numpy SeedSequence "
         "or a numpy Generator, not -1."),
        (h, {"axis": "merged"}, ValueError,
         '`axis="merged"` is for the elbow rule; the predictive rule stops at a merge\'s '
         "test, on no axis."),
        (h, {"rule": "elbow", "M": 5}, ValueError,
         '`data`, `M` and `random_state` go with the rules that test the observations '
         '("dip", "dip.tantrum", "predictive"); the elbow rule takes none of them.'),
    ]
    for hierarchy, args, error, text in cases:
        with pytest.raises(error, match="^" + re.escape(text)):
            hierarchy.suggest_k(**{"rule": "predictive", "M": 2, **args})
    with pytest.raises(ValueError, match=re.escape(
            '`rule` must be one of "elbow", "cutoff", not "predictive".')):
        kelvra.bootstrap_hierarchy(h, 2, rule="predictive")
    # one component: one cluster, nothing refitted
    one = kelvra.merge_hierarchy(fitted(CLEAR, 1), criterion="bhat")
    assert one.suggest_k(rule="predictive") == 1


def test_a_halvings_pair_counting_is_the_plain_one():
    from kelvra import _engine

    def plain(half, k_all):
        component, first, second, theirs = half
        levels = plain_levels(first, second, k_all)[::-1]  # levels[k - 1]: k clusters
        out = []
        for k in range(2, k_all + 1):
            cluster_of = {c: j for j, cl in enumerate(levels[k - 1]) for c in cl}
            kept = [i for i in range(len(component)) if component[i] >= 0 and theirs[i, k - 2] >= 0]
            shares = []
            for j in range(k):
                members = [i for i in kept if cluster_of[component[i]] == j]
                if len(members) < 2:
                    shares.append(1.0)
                    continue
                together = sum(theirs[a, k - 2] == theirs[b, k - 2]
                               for a, b in combinations(members, 2))
                shares.append(together / comb(len(members), 2))
            out.append(min(shares))
        return np.array(out)

    def half(rng, n, k_all, missing=0):
        pairs = [rng.choice(k_all - s, 2, replace=False) for s in range(k_all - 1)]
        component = rng.integers(0, k_all, n)
        theirs = np.column_stack([rng.integers(0, k, n) for k in range(2, k_all + 1)])
        component[rng.choice(n, missing, replace=False)] = -1
        theirs.flat[rng.choice(theirs.size, missing, replace=False)] = -1
        return (component, np.array([p[0] for p in pairs]), np.array([p[1] for p in pairs]),
                theirs)

    rng = np.random.default_rng(12)
    # small halves leave clusters of none or one observation; ties everywhere
    for n, k_all, missing in [(1, 2, 0), (3, 4, 0), (9, 3, 2), (40, 6, 0), (25, 5, 4), (60, 2, 0)]:
        a, b = half(rng, n, k_all, missing), half(rng, n + 1, k_all)
        got = _engine.halving_strengths(a, b, k_all)
        assert np.array_equal(got, (plain(a, k_all) + plain(b, k_all)) / 2)
