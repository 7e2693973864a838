import warnings

import numpy as np
import pytest
from helpers import plain_levels, same, split_groups
from sklearn.datasets import load_iris
from sklearn.mixture import BayesianGaussianMixture, GaussianMixture

import kelvra
from kelvra.bootstrap import formed_clusters, refitted

IRIS = load_iris().data


@pytest.fixture(scope="module")
def fitted():
    return GaussianMixture(6, random_state=1).fit(IRIS)


def plain_support(h, hierarchies):
    """The support by its definition: the fraction of hierarchies in which
    the cluster each merge of h forms is a cluster at some level."""
    def clusters(r):
        return {tuple(c) for k in range(1, r.n_components + 1) for c in r.level(k)}

    sets = [clusters(r) for r in hierarchies]
    return np.array([np.mean([c in s for s in sets]) for c in formed_clusters(h)])


def test_support_is_the_definition_on_the_resampled_rows():
    p = np.random.default_rng(4).dirichlet(np.full(5, 0.4), 60)
    h = kelvra.merge_hierarchy(p, "prop", "demp")
    b = kelvra.bootstrap_hierarchy(h, 25, refit=False, random_state=7)
    seeds = np.random.SeedSequence(7).spawn(25)
    rows = [np.random.default_rng(s).integers(0, 60, 60) for s in seeds]
    reps = [kelvra.merge_hierarchy(p[r], "prop", "demp") for r in rows]
    assert same(b.support, plain_support(h, reps))
    agree = [np.mean([r.level(k) == h.level(k) for r in reps]) for k in range(1, 6)]
    assert same(b.agreement, agree) and b.agreement[0] == 1 and b.agreement[-1] == 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert list(b.k) == [r.suggest_k() for r in reps]
    assert (b.built, b.failed, b.refit, b.n_resamples) == (25, 0, False, 25)


@pytest.mark.parametrize("mixture, criterion", [
    (GaussianMixture(6, random_state=1), None),
    (GaussianMixture(5, covariance_type="diag", random_state=0), "bhat"),
    (BayesianGaussianMixture(n_components=5, random_state=0), None),
])
def test_refits_are_identical_for_every_n_jobs(mixture, criterion):
    fit = mixture.fit(IRIS)
    h = kelvra.merge_hierarchy(fit, X=IRIS, criterion=criterion)
    runs = [kelvra.bootstrap_hierarchy(h, 12, n_jobs=n, random_state=11) for n in (1, 2)]
    assert same(runs[0].support, runs[1].support)
    assert same(runs[0].agreement, runs[1].agreement)
    assert np.array_equal(runs[0].k, runs[1].k) and runs[0].k.dtype == np.int64
    assert ((runs[0].support >= 0) & (runs[0].support <= 1)).all()
    again = kelvra.bootstrap_hierarchy(h, 12, random_state=np.random.SeedSequence(11))
    assert same(again.support, runs[0].support)
    assert runs[0].refit and runs[0].built == 12


def test_a_refit_starts_from_the_fitted_parameters(fitted):
    # on the very data it was fitted to, EM goes on only to its tolerance, the
    # components in their places and order
    r = refitted(fitted, IRIS)
    assert np.allclose(r.means_, fitted.means_, atol=0.02)
    assert fitted.warm_start is False  # the given fit is left as it was
    # the replicate's hierarchy is that of the refit on the resampled rows
    h = kelvra.merge_hierarchy(fitted, X=IRIS)
    b = kelvra.bootstrap_hierarchy(h, 1, random_state=5)
    rows = np.random.default_rng(np.random.SeedSequence(5).spawn(1)[0]).integers(0, 150, 150)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rep = kelvra.merge_hierarchy(refitted(fitted, IRIS[rows]), X=IRIS[rows])
    assert same(b.support, plain_support(h, [rep]))


def test_failed_replicates_are_counted_and_kept():
    fit = GaussianMixture(3, random_state=0).fit(IRIS)
    h = kelvra.merge_hierarchy(fit, X=IRIS)
    # the hierarchy's own copy of the fit: every refit now stops at
    # scikit-learn's check of its parameters
    h.fit.max_iter = -1
    with pytest.warns(UserWarning, match="None of the 3 replicates could be built: The 'max_iter'"):
        b = kelvra.bootstrap_hierarchy(h, 3, random_state=0)
    assert (b.built, b.failed) == (0, 3) and np.isnan(b.support).all()
    assert list(b.k) == [-1, -1, -1] and [i for i, _ in b.failures] == [0, 1, 2]
    text = repr(b)
    assert "3 replicates: 0 built, 3 failed" in text and "first failure (replicate 0)" in text


def test_summary_reads_as_r_prints_it(fitted):
    h = kelvra.merge_hierarchy(fitted, X=IRIS)
    b = kelvra.bootstrap_hierarchy(h, 10, random_state=2)
    text = b.summary().split("\n")
    assert text[0] == "Bootstrap support of a merge hierarchy of 6 components (150 observations)"
    assert text[2:5] == ["10 replicates: 10 built, 0 failed",
                         "each a refit of the mixture to resampled observations",
                         b.most_frequent_k()]
    assert text[6].split() == ["step", "clusters", "forms", "criterion", "support"]
    assert text[7].split()[2] == b.forms[0] and text[7].split()[-1] == "%.2f" % b.support[0]
    assert "Agreement with the hierarchy at k clusters:" in text
    at = next(i for i, line in enumerate(text) if line.startswith("Suggested k"))
    assert text[at + 1].split() == ["k", "replicates", "share"]
    rows = [line.split() for line in text[at + 2:]]
    assert sum(int(r[1]) for r in rows) == 10
    assert [r[2] for r in rows] == ["%.0f%%" % share for _, _, share in b.k_shares]


def test_each_replicates_k_by_the_rule_and_axis_given():
    # three groups, each split between two components of its own: every
    # replicate finds the three
    p = split_groups(50, seed=41)
    h = kelvra.merge_hierarchy(p)
    for axis in ("clusters", "merged"):
        b = kelvra.bootstrap_hierarchy(h, 8, refit=False, random_state=5, axis=axis)
        assert b.suggest["axis"] == axis and list(b.k) == [3] * 8
        assert b.k_shares == [(3, 8, 100.0)]
        assert b.most_frequent_k() == "most often suggested: k = 3, by 100% of the replicates built"
    with pytest.raises(ValueError):
        kelvra.bootstrap_hierarchy(h, 2, axis="levels")


@pytest.mark.parametrize("call, error, message", [
    (lambda h, p, g: kelvra.bootstrap_hierarchy(p), ValueError,
     "`refit=True` needs `h` built from a fitted scikit-learn mixture with its observations "
     "(merge_hierarchy(fit, X=X)); `h` was built from a posterior matrix: give `refit=False` "
     "to resample its rows."),
    (lambda h, p, g: kelvra.bootstrap_hierarchy(g, refit=False), ValueError,
     '`refit` must be True for a hierarchy of the Gaussian criterion "bhat"'),
    (lambda h, p, g: kelvra.bootstrap_hierarchy(kelvra.merge_hierarchy(h.fit, criterion="bhat")),
     ValueError, "`refit=True` needs the observations the mixture was fitted to"),
    (lambda h, p, g: kelvra.bootstrap_hierarchy(h, 0), ValueError,
     "`n_resamples` must be a whole number of at least 1, not 0."),
    (lambda h, p, g: kelvra.bootstrap_hierarchy(h, refit=1), TypeError,
     "`refit` must be True or False, not 1."),
    (lambda h, p, g: kelvra.bootstrap_hierarchy(h, random_state=-1), TypeError,
     "`random_state` must be None, a whole number of at least 0"),
    (lambda h, p, g: kelvra.bootstrap_hierarchy(h.merges), TypeError,
     "`h` must be a Hierarchy made by merge_hierarchy(), not an array"),
])
def test_messages(fitted, call, error, message):
    h = kelvra.merge_hierarchy(fitted, X=IRIS)
    p = kelvra.merge_hierarchy(fitted.predict_proba(IRIS))
    g = kelvra.merge_hierarchy(fitted, X=IRIS, criterion="bhat")
    with pytest.raises(error) as e:
        call(h, p, g)
    assert str(e.value).startswith(message)


def test_plot_tree_writes_the_support(fitted):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    h = kelvra.merge_hierarchy(fitted, X=IRIS)
    b = kelvra.bootstrap_hierarchy(h, 8, random_state=1)
    for ax in (kelvra.plot_tree(b), kelvra.plot_tree(h, support=b.support)):
        shown = sorted(t.get_text() for t in ax.texts)
        assert shown == sorted("%.2f" % s for s in b.support)
    assert "support in 8 replicates" in kelvra.plot_tree(b).get_title()
    other = kelvra.bootstrap_hierarchy(kelvra.merge_hierarchy(fitted, X=IRIS), 2, random_state=1)
    for support, message in [(other, "`support` must be the bootstrap of `h`"),
                             ([0.5, 2.0], "`support` must hold one value in [0, 1] per merge")]:
        with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]")):
            kelvra.plot_tree(h, support=support)


def test_replicates_take_the_log_path_where_the_hierarchy_did():
    rng = np.random.default_rng(5)
    X = np.concatenate([rng.normal(m, 1, 10) for m in (0, 100, 200)])[:, None]
    gm = GaussianMixture(3, random_state=0).fit(X)
    L = kelvra.log_posterior(gm, X)
    p = gm.predict_proba(X)
    h = kelvra.merge_hierarchy(p, "cnst", "coda", log_posterior=L)
    b = kelvra.bootstrap_hierarchy(h, 8, refit=False, random_state=3)
    rows = [np.random.default_rng(s).integers(0, 30, 30)
            for s in np.random.SeedSequence(3).spawn(8)]
    reps = [kelvra.merge_hierarchy(p[r], "cnst", "coda", log_posterior=L[r]) for r in rows]
    assert same(b.support, plain_support(h, reps)) and (b.built, b.failed) == (8, 0)
    # a refit recomputes the log posterior from the refitted mixture
    h_fit = kelvra.merge_hierarchy(gm, "prop", "coda", X=X)
    assert kelvra.bootstrap_hierarchy(h_fit, 4, refit=True, random_state=3).built == 4
    # the probabilities alone give no pair in any replicate, refitted or not
    for refit in (False, True):
        h_fit.log_posterior = None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert kelvra.bootstrap_hierarchy(h_fit, 4, refit=refit, random_state=3).failed == 4


def random_record(rng, k):
    """A merge record of k components: each merge joins two different
    clusters of its level (0-based positions)."""
    pairs = [rng.choice(k - s, 2, replace=False) for s in range(k - 1)]
    return (np.array([p[0] for p in pairs], dtype=np.int64),
            np.array([p[1] for p in pairs], dtype=np.int64))


def test_shared_clusters_are_the_plain_comparison_of_the_levels():
    from kelvra import _engine

    def plain(h, r, k):
        hl = plain_levels(*h, k)[::-1]  # hl[c - 1]: c clusters
        rl = plain_levels(*r, k)[::-1]
        clusters = {tuple(c) for level in rl for c in level}
        formed = [tuple(hl[k - s - 2][min(h[0][s], h[1][s])]) for s in range(k - 1)]
        return [c in clusters for c in formed], [a == b for a, b in zip(hl, rl)]

    rng = np.random.default_rng(8)
    chain = lambda k: (np.zeros(k - 1, dtype=np.int64), np.ones(k - 1, dtype=np.int64))
    # {0, 1, 2} formed from {0, 1} + {2} and from {0} + {1, 2}
    three, other = (np.array([0, 0]), np.array([1, 1])), (np.array([1, 0]), np.array([2, 1]))
    cases = [(chain(1), chain(1), 1), (three, other, 3), (other, three, 3),
             (chain(12), chain(12), 12), (chain(12), random_record(rng, 12), 12)]
    for _ in range(40):
        k = int(rng.integers(2, 10))
        h, r = random_record(rng, k), random_record(rng, k)
        keep = int(rng.integers(0, k))  # the replicate repeats h's first merges
        r = (np.concatenate([h[0][:keep], r[0][keep:]]), np.concatenate([h[1][:keep], r[1][keep:]]))
        cases.append((h, r, k))
    for h, r, k in cases:
        formed, agree = _engine.shared_clusters(*h, *r, k)
        assert (list(formed), list(agree)) == plain(h, r, k)
    assert [list(x) for x in _engine.shared_clusters(*three, *other, 3)] == [
        [False, True], [True, False, True]]


def test_shares_are_counts_over_the_replicates_built_the_k_in_order_none_last():
    from kelvra import _engine

    flags = np.zeros((2051, 1), dtype=np.int32)
    flags[:115] = 1
    assert _engine.flag_shares(flags)[0] == 115 / 2051

    def plain(k):
        values, counts = np.unique(np.asarray(k, dtype=np.int64), return_counts=True)
        order = np.argsort(values == -1, kind="stable")
        return [(int(values[j]), int(counts[j]), 100.0 * counts[j] / len(k)) for j in order]

    rng = np.random.default_rng(2)
    for k in ([], [3], [-1, 2, 5, 2, -1, 10, 5], [-1, -1], [7, 7, 1, 1, 4],
              list(rng.integers(-1, 7, 200))):
        shares = _engine.k_shares(np.asarray(k, dtype=np.int64))
        assert shares == plain(k)
        known = [s for s in shares if s[0] != -1]
        most = max((s[1] for s in known), default=0)
        assert [shares[i] for i in _engine.most_frequent_k(shares)] == [
            s for s in known if s[1] == most]


@pytest.mark.parametrize("n_jobs, n_resamples, workers", [
    (None, 50, None),  # the active backend's own
    (1, 50, 1),
    (3, 50, 3),
    (3, 2, 2),  # one worker per replicate at most
    (1000, 5000, "cpus"),  # one per CPU allowed at most
    (np.int64(2), 50, 2),
    (-1, 5000, "cpus"),
    (-2, 5000, "cpus - 1"),
    (-1, 3, 3),
    (-10**6, 50, 1),  # joblib's rule: past the CPUs, one
])
def test_workers_are_capped_at_the_replicates_and_the_cpus(monkeypatch, n_jobs, n_resamples,
                                                           workers):
    import joblib

    from kelvra.bootstrap import _workers

    monkeypatch.setattr(joblib, "cpu_count", lambda: 6)
    expected = {"cpus": 6, "cpus - 1": 5}.get(workers, workers)
    assert _workers(n_jobs, n_resamples) == expected


@pytest.mark.parametrize("n_jobs, error", [
    (1.5, TypeError), ("a", TypeError), (2.0, TypeError), (True, TypeError), (0, ValueError),
])
def test_n_jobs_that_is_no_count_is_refused_by_name(n_jobs, error):
    h = kelvra.merge_hierarchy(np.random.default_rng(1).dirichlet(np.ones(3), 20))
    with pytest.raises(error) as e:
        kelvra.bootstrap_hierarchy(h, 2, refit=False, n_jobs=n_jobs)
    assert str(e.value).startswith(
        "`n_jobs` must be None or a whole number other than 0 (-1 for every CPU allowed, "
        "-2 for all but one, and so on), not ")


def test_a_large_n_jobs_starts_no_more_workers_than_replicates():
    from joblib import Parallel

    started = []
    h = kelvra.merge_hierarchy(np.random.default_rng(1).dirichlet(np.ones(3), 20))

    # the count asked for is recorded, and the replicates run here: a
    # regression cannot start a thousand processes
    class Recorded(Parallel):
        def __init__(self, n_jobs=None, **kw):
            started.append(n_jobs)
            super().__init__(n_jobs=1, **kw)

    import kelvra.bootstrap as bootstrap

    original = bootstrap._parallel
    bootstrap._parallel = lambda n: Recorded(n_jobs=n)
    try:
        b = kelvra.bootstrap_hierarchy(h, 2, refit=False, n_jobs=1000, random_state=1)
    finally:
        bootstrap._parallel = original
    assert started == [2] and b.built == 2
