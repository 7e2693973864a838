"""Hartigan's dip from the core, against diptest's: the expected values were
computed in R by diptest::dip() (0.76.0) on the same samples and are
compared to the bit."""

import numpy as np
import pytest

from kelvra import _engine

i = np.arange(100, dtype=float)


@pytest.mark.parametrize("x, expected", [
    ([5.0], 0.5),                                  # n = 1: the floor 1 / (2n)
    ([2.0, 1.0], 0.25),
    ([3.0, 1.0, 2.0], 0.16666666666666666),
    ([1.0, 1.0, 2.0, 2.0], 0.25),                  # two tied halves
    ([7.0] * 5, 0.10000000000000001),              # all equal
    ([0.0, 1.0, 1.0, 3.0, 7.0], 0.10000000000000001),
    ((i * 37) % 101 / 7, 0.0097297297297297535),   # near uniform, unsorted
    (np.concatenate([np.sqrt(i), 20 + np.sqrt(i)]), 0.14124519214646225),  # bimodal
    ((i * i) % 13, 0.14687500000000001),           # many ties
    (1e9 + i % 7, 0.074999999999999997),           # large values, ties
    (np.concatenate([i, 1000 + i, 2000 + i]) / 3, 0.15016666666666667),  # three modes
])
def test_dip_is_diptests(x, expected):
    x = np.asarray(x, dtype=float)
    given = x.copy()
    assert _engine.dip(x) == expected
    assert np.array_equal(x, given)  # the sort is of a copy


@pytest.mark.parametrize("x, message", [
    (np.zeros((2, 2)), "1-d"),
    (np.array([1.0, np.nan, 2.0]), "finite"),
    (np.array([1.0, np.inf]), "finite"),
])
def test_dip_refuses(x, message):
    with pytest.raises(ValueError, match=message):
        _engine.dip(x)


def test_dip_of_nothing_is_zero():
    assert _engine.dip(np.array([])) == 0.0


# --- the dip rules of suggest_k() ------------------------------------------

import math
import statistics
import warnings

import kelvra
from kelvra._dip import dip_pvalue, merge_pvalues

sklearn_mixture = pytest.importorskip("sklearn.mixture")


def gap(m, g):
    return np.concatenate([np.arange(m) / m, g + np.arange(m) / m])


def sqrts(m, shift):
    return np.concatenate([np.sqrt(i[:m]), shift + np.sqrt(i[:m])])


# diptest::dip.test(x)$p.value in R (diptest 0.76.0), to the bit: small n in
# the table's rows of tied quantiles, n between rows and at one, n beyond
# its largest (72000), and the ends
@pytest.mark.parametrize("x, expected", [
    ((i[:4] * 37) % 101 / 7, 0.78200000000000003),
    ((i[:5] * 37) % 101 / 7, 0.31042269266900968),
    ((i[:6] * 37) % 101 / 7, 0.51578021775436655),
    (sqrts(3, 2), 0.55682643128955966),
    ((i[:8] * 37) % 101 / 7, 0.85963109780889413),
    (sqrts(6, 3), 0.25569026658845961),
    (gap(7, 1.2), 0.80579173928578451),
    (gap(50, 1.2), 0.12982213157078448),           # n = 100, a row of the table
    (gap(75, 1.1), 0.72801311168038252),
    (gap(500, 1.06), 0.16717376040602205),
    (gap(40000, 1.005), 0.62772382000637816),      # n = 80000
    (i[:40] ** 2 % 13, 0.0),
    (gap(50, 0.5), 1.0),
    (np.array([3.0, 1.0, 2.0]), 1.0),              # n of 3 or less is not tested
])
def test_dip_pvalue_is_dip_tests(x, expected):
    assert dip_pvalue(np.asarray(x, dtype=float)) == expected


def blobs(seed, stretched=True):
    """Three groups in two dimensions, one stretched."""
    rng = np.random.default_rng(seed)
    return np.vstack([rng.normal([0, 0], [1, 1], (150, 2)),
                      rng.normal([4, 0], [1, math.sqrt(3) if stretched else 1], (150, 2)),
                      rng.normal([0, 6], [1, 1], (100, 2))])


@pytest.fixture(scope="module")
def three_groups():
    x = blobs(1)
    fits = {kind: sklearn_mixture.GaussianMixture(5, covariance_type=kind, random_state=0).fit(x)
            for kind in ("full", "diag", "tied", "spherical")}
    return x, fits


def plain_dip_pvalues(h, x, pvalue, cutoff=0.05):
    """Each merge's p-value, plainly: the observations whose most probable
    component lies in one of its two clusters, on Fisher's direction
    W^-1 (m1 - m2); 1 where a cluster claims fewer than two; stopped at the
    first below `cutoff`."""
    z = h.posterior
    best = [max(range(z.shape[1]), key=lambda j: (z[r, j], -j)) for r in range(z.shape[0])]
    p = []
    for m in h.merges:
        level = h.level(int(m["clusters"]))
        a = np.array([c in level[m["first"]] for c in best])
        b = np.array([c in level[m["second"]] for c in best])
        if a.sum() < 2 or b.sum() < 2:
            p.append(1.0)
            continue
        w = sum((len(g) - 1) * np.cov(g, rowvar=False) for g in (x[a], x[b]))
        y = x[a | b] @ np.linalg.solve(np.atleast_2d(w), x[a].mean(axis=0) - x[b].mean(axis=0))
        p.append(pvalue(y))
        if p[-1] < cutoff:
            break
    return p


def test_rule_dip_against_a_plain_reference(three_groups):
    x, fits = three_groups
    for kind, fit in fits.items():
        h = kelvra.merge_hierarchy(fit, criterion="ridge.ratio", X=x)
        p = merge_pvalues(h, "dip", 0.05, None)
        assert p == pytest.approx(plain_dip_pvalues(h, x, dip_pvalue), rel=1e-10), kind
        stop = next((s for s, v in enumerate(p) if v < 0.05), None)
        assert h.suggest_k(rule="dip") == (1 if stop is None else 5 - stop), kind
        # a cutoff of 0 never stops; one of 1 stops at the first p-value below 1
        assert h.suggest_k(rule="dip", cutoff=0) == 1, kind
        below_one = next((s for s, v in enumerate(p) if v < 1), None)
        assert h.suggest_k(rule="dip", cutoff=1) == (1 if below_one is None else 5 - below_one), kind
    # a fit without X classifies the given data by its own posterior of them
    bare = kelvra.merge_hierarchy(fits["full"], criterion="ridge.ratio")
    h = kelvra.merge_hierarchy(fits["full"], criterion="ridge.ratio", X=x)
    assert merge_pvalues(bare, "dip", 0.05, x) == merge_pvalues(h, "dip", 0.05, None)
    # and the observations given take the place of the kept ones
    assert merge_pvalues(h, "dip", 0.05, x[::-1].copy()) != merge_pvalues(h, "dip", 0.05, None)


def plain_tantrum(y, M, rng):
    """Tantrum's p-value, plainly: R's bw.nrd0(), the estimate's bandwidth
    raised by tenths until its values on R's grid have one peak, then the
    share of M smoothed-bootstrap dips (resample, then noise) at least y's."""
    n = len(y)
    s = sorted(y)

    def quantile(p):  # R's type 7
        h = (n - 1) * p
        lo = math.floor(h)
        return s[lo] + (h - lo) * (s[min(lo + 1, n - 1)] - s[lo])

    first = 0.9 * min(statistics.stdev(y), (quantile(0.75) - quantile(0.25)) / 1.34) * n ** -0.2
    bw = first
    while True:
        grid = np.linspace(min(y) - 3 * bw, max(y) + 3 * bw, 512)
        f = [sum(math.exp(-0.5 * ((t - v) / bw) ** 2) for v in y) for t in grid]
        rises = [f[j + 1] > f[j] for j in range(511)]
        falls = [f[j + 1] < f[j] for j in range(511)]
        if True not in falls or True not in rises[falls.index(True):]:
            break
        bw += first / 10
    observed = kelvra._engine.dip(np.array(y))
    count = 0
    for _ in range(M):
        centres = np.array(y)[rng.integers(0, n, size=n)]
        count += kelvra._engine.dip(centres + rng.normal(0.0, bw, size=n)) >= observed
    return (1 + count) / (1 + M)


@pytest.fixture(scope="module")
def one_dimension():
    x = blobs(3)
    y = np.concatenate([x[:, 0], x[:100, 1] + 9]).reshape(-1, 1)
    fit = sklearn_mixture.GaussianMixture(4, random_state=0).fit(y)
    return y, kelvra.merge_hierarchy(fit, criterion="ridge.ratio", X=y)


def test_rule_dip_tantrum_against_a_plain_reference(one_dimension):
    y, h = one_dimension
    p = merge_pvalues(h, "dip.tantrum", 0.05, None, M=40, random_state=7)
    rng = np.random.default_rng(7)
    expected = plain_dip_pvalues(h, y, lambda v: plain_tantrum(list(v[:, 0] if v.ndim > 1 else v),
                                                             40, rng))
    assert p == expected
    # and Hartigan's on the same observations: the data themselves in one dimension
    assert merge_pvalues(h, "dip", 0.05, None) == plain_dip_pvalues(h, y, dip_pvalue)


def test_tantrum_draws_in_batches_the_samples_drawn_one_by_one():
    # 1400 values a sample: a batch holds 46 samples, so that M = 100 takes three
    q = np.array([statistics.NormalDist().inv_cdf((j + 0.5) / 700) for j in range(700)])
    y = np.concatenate([q, q + 2.5])
    expected = plain_tantrum(list(y), 100, np.random.default_rng(4))
    assert kelvra._dip.tantrum_pvalue(y, 100, np.random.default_rng(4)) == expected


def test_rule_dip_tantrum_is_reproducible_and_finds_separated_groups(three_groups):
    x, _ = three_groups
    apart = blobs(5, stretched=False) * 2
    fit = sklearn_mixture.GaussianMixture(6, random_state=0).fit(apart)
    h = kelvra.merge_hierarchy(fit, criterion="ridge.ratio", X=apart)
    runs = [merge_pvalues(h, "dip.tantrum", 0.05, None, random_state=seed)
            for seed in (3, 3, np.random.default_rng(3))]
    assert runs[0] == runs[1] == runs[2]
    # the p-values are multiples of 1 / (M + 1)
    assert all(math.isclose(v * 101, round(v * 101)) for v in runs[0])
    for seed in (1, 2):
        assert h.suggest_k(rule="dip.tantrum", random_state=seed) == 3
        assert h.suggest_k(rule="dip.tantrum", random_state=seed, M=20) == 3
    assert h.suggest_k(rule="dip") == 3


def hand_made_mixture(weights, means, sds):
    """A 1-d scikit-learn mixture with the given components, unfitted."""
    gm = sklearn_mixture.GaussianMixture(len(weights))
    gm.weights_ = np.array(weights)
    gm.means_ = np.array(means, dtype=float).reshape(-1, 1)
    gm.covariances_ = (np.array(sds, dtype=float) ** 2).reshape(-1, 1, 1)
    gm.precisions_cholesky_ = 1 / np.array(sds, dtype=float).reshape(-1, 1, 1)
    return gm


def test_a_cluster_claiming_fewer_than_two_is_joined_untested():
    # the second component's mean lies in the first's, and claims no observation
    x = np.array([-2, -1, -0.5, 0, 0.5, 1, 2, 8, 9, 10, 11], dtype=float)
    gm = hand_made_mixture([0.6, 0.05, 0.35], [0, 0.2, 9.5], [1.5, 1, 1])
    h = kelvra.merge_hierarchy(gm, criterion="ridge.ratio", X=x.reshape(-1, 1))
    assert 1 not in h.classify(3, by="components")
    assert merge_pvalues(h, "dip", 0.05, None)[0] == 1.0
    # a single component has nothing to stop
    one = kelvra.merge_hierarchy(hand_made_mixture([1.0], [0], [1]), criterion="ridge.ratio",
                                 X=x.reshape(-1, 1))
    for rule in ("dip", "dip.tantrum"):
        assert one.suggest_k(rule=rule) == 1


def test_the_dip_rules_say_what_they_need(three_groups):
    x, fits = three_groups
    fit = fits["full"]
    ridge = kelvra.merge_hierarchy(fit, criterion="ridge.ratio", X=x)
    bare = kelvra.merge_hierarchy(fit, criterion="ridge.ratio")
    mapping = {"weights": fit.weights_, "means": fit.means_, "covariances": fit.covariances_}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        posterior = kelvra.merge_hierarchy(fit.predict_proba(x))
    cases = [
        (posterior, {"rule": "dip"}, ValueError,
         '`rule="dip"` stops the merging of fpc\'s "dipuni": `h` must be a hierarchy of a '
         'Gaussian mixture by `criterion="ridge.ratio"`, not of weight "cnst" and score "entr".'),
        (kelvra.merge_hierarchy(fit, criterion="bhat"), {"rule": "dip.tantrum"}, ValueError,
         'fpc\'s "diptantrum": `h` must be a hierarchy of a Gaussian mixture by '
         '`criterion="ridge.ratio"`, not by "bhat".'),
        (bare, {"rule": "dip"}, ValueError,
         '`rule="dip"` tests the observations: give them as `data`, or build `h` from a '
         'fitted mixture with `X`.'),
        (kelvra.merge_hierarchy(mapping, criterion="ridge.ratio"), {"rule": "dip", "data": x},
         ValueError, '`rule="dip"` classifies the observations: `h` must keep a posterior'),
        (ridge, {"rule": "dip", "data": x[:10]}, ValueError,
         "`data` must be a 2-D array of finite numbers with one column per dimension of the "
         "mixture (2) and one row per row of its posterior (400), not an array of shape (10, 2)."),
        (bare, {"rule": "dip", "data": x[:, 0]}, ValueError,
         "`data` must be a 2-D array of finite numbers with one column per dimension of the "
         "mixture (2), not an array of shape (400,)."),
        (ridge, {"rule": "dip", "data": np.where(x > 5, np.nan, x)}, ValueError, "finite"),
        (ridge, {"rule": "dip", "cutoff": "a"}, TypeError, "`cutoff` must be a single number"),
        (ridge, {"rule": "dip", "cutoff": np.nan}, ValueError, "`cutoff` must be a single number"),
        (ridge, {"rule": "dip.tantrum", "M": 0}, ValueError,
         "`M` must be a whole number of at least 1, not 0."),
        (ridge, {"rule": "dip.tantrum", "M": 2.5}, ValueError, "`M` must be a whole number"),
        # a p-value cutoff outside [0, 1] would stop never or at once
        (ridge, {"rule": "dip", "cutoff": 1.1}, ValueError,
         '`cutoff` of `rule="dip"` is a p-value and must be between 0 and 1, not 1.1.'),
        (ridge, {"rule": "dip.tantrum", "cutoff": -0.5}, ValueError,
         '`cutoff` of `rule="dip.tantrum"` is a p-value and must be between 0 and 1, not -0.5.'),
        # M is counted in 32-bit integers, and never allocated whole
        (ridge, {"rule": "dip.tantrum", "M": 2**31}, ValueError,
         "`M` must be a whole number of at most 2147483647, not 2147483648."),
        (ridge, {"rule": "predictive", "M": 1e10}, ValueError,
         "`M` must be a whole number of at most 2147483647, not 10000000000.0."),
        (ridge, {"rule": "dip.tantrum", "random_state": "seed"}, TypeError,
         "`random_state` must be None, a whole number of at least 0, a numpy SeedSequence or a numpy Generator"),
        (ridge, {"rule": "dip", "axis": "merged"}, ValueError,
         '`axis="merged"` is for the elbow rule; the dip rule stops at a merge\'s test, on no '
         'axis.'),
        (ridge, {"rule": "dips"}, ValueError,
         '`rule` must be one of "elbow", "cutoff", "dip", "dip.tantrum", "predictive", not "dips".'),
    ]
    for h, args, error, message in cases:
        with pytest.raises(error) as e:
            h.suggest_k(**args)
        assert message in str(e.value), (args, str(e.value))
