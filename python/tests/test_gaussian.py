"""The Gaussian criteria: scikit-learn fits of every covariance type as
their full covariances, the criteria against their definition, the
hierarchy they build, the cutoff rule and the errors."""

import math
import re
import warnings

import numpy as np
import pytest

import kelvra
from helpers import full_covariances, same

sklearn_mixture = pytest.importorskip("sklearn.mixture")
from sklearn.datasets import make_blobs  # noqa: E402

CRITERIA = ("bhat", "ridge.ratio")
TYPES = ("full", "tied", "diag", "spherical")


def as_mapping(fit):
    return {"weights": fit.weights_, "means": fit.means_, "covariances": full_covariances(fit)}


@pytest.fixture(scope="module")
def blobs():
    X, _ = make_blobs(400, centers=[[0, 0], [5, 1], [2, 6]], cluster_std=[1.0, 1.5, 0.7],
                      random_state=2)
    return X[:300], X[300:]


@pytest.fixture(scope="module")
def fits(blobs):
    train, _ = blobs
    out = {t: sklearn_mixture.GaussianMixture(5, covariance_type=t, random_state=0).fit(train)
           for t in TYPES}
    out["bayes"] = sklearn_mixture.BayesianGaussianMixture(
        n_components=5, covariance_type="diag", random_state=0, max_iter=300).fit(train)
    return out


# three groups, each of two nearly equal Gaussians with their own shapes
def rotated(t, scales):
    r = np.array([[math.cos(t), -math.sin(t)], [math.sin(t), math.cos(t)]])
    return r @ np.diag(scales) @ r.T


PAIRS = {
    "weights": np.array([0.2, 0.1, 0.25, 0.15, 0.2, 0.1]),
    "means": np.array([[0, 0], [0.3, 0.1], [10, 0], [10.2, -0.3], [0, 12], [0.4, 12.2]]),
    "covariances": np.array([rotated(0.3, [1.0, 0.4]), rotated(0.5, [0.8, 0.5]),
                             rotated(-0.2, [1.5, 0.3]), np.diag([1.2, 0.5]),
                             rotated(1.0, [0.6, 0.6]), rotated(0.9, [0.7, 0.5])]),
}


def ref_bhat(m1, s1, m2, s2):
    s = (s1 + s2) / 2
    d = m1 - m2
    dist = d @ np.linalg.solve(s, d) / 8 + math.log(
        np.linalg.det(s) / math.sqrt(np.linalg.det(s1) * np.linalg.det(s2))) / 2
    return math.exp(-dist)


def ref_bhat_merges(g):
    """(a, b, value) of every merge: the best pair, joined into the Gaussian
    that matches the moments of its parts."""
    w, m, s = list(g["weights"]), list(g["means"]), list(g["covariances"])
    out = []
    while len(w) > 1:
        k = len(w)
        v, a, b = max((ref_bhat(m[a], s[a], m[b], s[b]), -a, -b)
                      for a in range(k) for b in range(a + 1, k))
        a, b = -a, -b
        out.append((a, b, v))
        p = w[a] + w[b]
        mean = (w[a] * m[a] + w[b] * m[b]) / p
        s[a] = sum(w[j] / p * (s[j] + np.outer(m[j] - mean, m[j] - mean)) for j in (a, b))
        w[a], m[a] = p, mean
        del w[b], m[b], s[b]
    return out


def test_each_covariance_type_is_merged_as_its_full_covariances(fits):
    for name, fit in fits.items():
        for c in CRITERIA:
            h = kelvra.merge_hierarchy(fit, criterion=c)
            given = kelvra.merge_hierarchy(as_mapping(fit), criterion=c)
            assert np.array_equal(h.merges, given.merges), (name, c)
            assert same(h.gaussian["covariances"], full_covariances(fit)), name
            assert same(kelvra.criterion_matrix(fit, criterion=c),
                        kelvra.criterion_matrix(as_mapping(fit), criterion=c)), (name, c)


def test_the_criteria_follow_their_definition():
    m = kelvra.criterion_matrix(PAIRS, criterion="bhat")
    want = [[ref_bhat(PAIRS["means"][a], PAIRS["covariances"][a], PAIRS["means"][b],
                      PAIRS["covariances"][b]) for b in range(6)] for a in range(6)]
    np.testing.assert_allclose(m, want, rtol=1e-12, atol=0)
    assert same(m, m.T) and (np.diag(m) == 1).all()
    h = kelvra.merge_hierarchy(PAIRS, criterion="bhat")
    ref = ref_bhat_merges(PAIRS)
    assert h.merges["first"].tolist() == [a for a, _, _ in ref]
    assert h.merges["second"].tolist() == [b for _, b, _ in ref]
    np.testing.assert_allclose(h.merges["criterion"], [v for _, _, v in ref], rtol=1e-10)
    # two nearly equal Gaussians make one mode: a ratio of 1, exactly
    ridge = kelvra.criterion_matrix(PAIRS, criterion="ridge.ratio")
    assert ridge[0, 1] == 1 and ridge[2, 3] == 1 and ridge[0, 2] < 1e-3


def test_a_gaussian_hierarchy_without_and_with_observations(fits, blobs):
    train, new = blobs
    h = kelvra.merge_hierarchy(PAIRS, criterion="ridge.ratio")
    assert (h.n_components, h.n_observations, h.criterion) == (6, None, "ridge.ratio")
    assert (h.weight, h.score, h.posterior, h.fit) == (None, None, None, None)
    assert repr(h).split("\n")[:2] == ["Merge hierarchy of 6 components (no observations)",
                                       'Gaussian criterion "ridge.ratio"']
    assert h.cut(3).tolist() == [0, 0, 1, 1, 2, 2]
    with pytest.raises(ValueError, match="^the hierarchy must keep a posterior matrix"):
        h.classify(3)
    with pytest.raises(ValueError, match="made from Gaussian parameters and keeps none"):
        h.predict(new)
    gm = fits["full"]
    h = kelvra.merge_hierarchy(gm, criterion="bhat", X=train)
    assert np.array_equal(h.fit.means_, gm.means_) and h.n_observations == 300
    assert same(h.posterior, gm.predict_proba(train))
    assert repr(h).startswith("Merge hierarchy of 5 components (300 observations)\n")
    assert np.array_equal(h.merges, kelvra.merge_hierarchy(gm, criterion="bhat").merges)
    assert h.classify(3).shape == (300,)
    assert np.array_equal(h.predict(new, k=3), h.predict(posterior=gm.predict_proba(new), k=3))


def test_the_same_table_and_merges_on_one_thread_and_on_three(fits, blobs):
    rng = np.random.default_rng(3)
    k = 40
    many = {"weights": np.full(k, 1 / k), "means": np.round(rng.normal(0, 4, (k, 3)), 1),
            "covariances": np.repeat(np.eye(3)[None], k, axis=0)}
    train, _ = blobs
    for crit in CRITERIA:
        table = [kelvra.criterion_matrix(many, criterion=crit, threads=t) for t in (1, 3)]
        assert np.array_equal(table[0], table[1]), crit
        runs = [
            (many, {}),
            (fits["full"], {"X": train, "merged": "data"}),
        ]
        for x, extra in runs:
            h = [kelvra.merge_hierarchy(x, criterion=crit, threads=t, **extra).merges
                 for t in (1, 3)]
            assert np.array_equal(h[0], h[1]), (crit, extra)


def test_a_single_component_and_a_pair():
    one = {"weights": [1.0], "means": [[1.0, 2.0]], "covariances": [np.eye(2)]}
    h = kelvra.merge_hierarchy(one, criterion="bhat")
    assert len(h.merges) == 0 and h.suggest_k() == 1
    assert kelvra.criterion_matrix(one, criterion="ridge.ratio").tolist() == [[1.0]]
    two = {"weights": [0.5, 0.5], "means": [[0.0], [9.0]], "covariances": [[[1.0]], [[1.0]]]}
    h = kelvra.merge_hierarchy(two, criterion="bhat")
    assert h.merges["criterion"][0] == math.exp(-81 / 8) and h.suggest_k() == 2


def test_the_cutoff_rule():
    gauss = {c: kelvra.merge_hierarchy(PAIRS, criterion=c) for c in CRITERIA}
    posterior = kelvra.merge_hierarchy(np.random.default_rng(1).dirichlet(np.ones(5), 40))
    cases = [
        (gauss["bhat"], {}, 3),                            # Hennig's 0.1
        (gauss["ridge.ratio"], {}, 3),                     # Hennig's 0.2
        (gauss["bhat"], dict(rule="cutoff", cutoff=0.0), 1),    # every merge made
        (gauss["bhat"], dict(cutoff=1.5), 6),                   # none made
        (posterior, dict(rule="cutoff", cutoff=-math.inf), 1),
        (posterior, dict(rule="cutoff", cutoff=math.inf), 5),
    ]
    for h, args, k in cases:
        assert h.suggest_k(**args) == k, args
    # the cutoff at the value of a merge makes it
    value = gauss["bhat"].merges["criterion"][3]
    assert gauss["bhat"].suggest_k(cutoff=value) == 2
    assert gauss["bhat"].suggest_k(rule="elbow") == 3
    assert posterior.suggest_k() == posterior.suggest_k(rule="elbow")
    errors = [
        (posterior, dict(rule="cutoff"), ValueError,
         '`cutoff` must be given for the "cutoff" rule on a hierarchy of weight and score; '
         "defaults exist for the Gaussian criteria only."),
        (gauss["bhat"], dict(cutoff="0.1"), TypeError,
         '`cutoff` must be a single number, not "0.1".'),
        (gauss["bhat"], dict(cutoff=math.nan), ValueError,
         "`cutoff` must be a single number, not nan."),
        (gauss["bhat"], dict(rule="knee"), ValueError,
         '`rule` must be one of "elbow", "cutoff", "dip", "dip.tantrum", "predictive", not "knee".'),
    ]
    for h, args, error, text in errors:
        with pytest.raises(error, match="^" + re.escape(text) + "$"):
            h.suggest_k(**args)


def with_entry(key, value):
    g = {k: np.array(v, dtype=float) for k, v in PAIRS.items()}
    g[key] = value
    return g


def asymmetric():
    cov = PAIRS["covariances"].copy()
    cov[2, 0, 1] += 1e-6
    return cov


def with_cell(cell, value):
    cov = PAIRS["covariances"].copy()
    cov[cell] = value
    return cov


def not_definite():
    cov = PAIRS["covariances"].copy()
    cov[4] = [[1.0, 2.0], [2.0, 1.0]]
    return cov


class Posteriors:
    """A mixture of other components: posteriors without Gaussians."""
    n_components = 2

    def predict_proba(self, X):
        return np.full((len(X), 2), 0.5)


MIXTURE = ('a fitted scikit-learn GaussianMixture or BayesianGaussianMixture, or a mapping '
           'with "weights", "means" and "covariances"')
ERRORS = [
    ([1, 2], {}, TypeError,
     f"`posterior` must be a Gaussian mixture for `criterion`: {MIXTURE}; not an object of "
     "type list."),
    ("bhat", {}, TypeError,
     f'`posterior` must be a Gaussian mixture for `criterion`: {MIXTURE}; not "bhat".'),
    (Posteriors(), {}, TypeError,
     f"`posterior` must be a Gaussian mixture for `criterion`: {MIXTURE}; not an object of "
     "type Posteriors."),
    ({"weights": [1.0], "means": [[0.0]]}, {}, ValueError,
     '`posterior` must have the keys "weights", "means" and "covariances"; it lacks "covariances".'),
    (with_entry("weights", ["a"] * 6), {}, TypeError,
     "`posterior[\"weights\"]` must be an array of real numbers, not an object of type list."),
    (with_entry("weights", np.ones((6, 1))), {}, ValueError,
     '`posterior["weights"]` must be a 1-D array of at least one weight, not an array of shape (6, 1).'),
    (with_entry("weights", []), {}, ValueError,
     '`posterior["weights"]` must be a 1-D array of at least one weight, not an array of shape (0,).'),
    (with_entry("means", PAIRS["means"][:5]), {}, ValueError,
     '`posterior["means"]` must hold one mean per weight (6), a 6 x d array, not an array of '
     "shape (5, 2)."),
    (with_entry("covariances", PAIRS["covariances"][:, :1]), {}, ValueError,
     '`posterior["covariances"]` must be a 6 x 2 x 2 array of covariance matrices, not an array of '
     "shape (6, 1, 2)."),
    (with_entry("weights", [0.2, 0.1, 0.0, 0.3, 0.2, 0.2]), {}, ValueError,
     "The weights of the components must be finite positive numbers."),
    (with_entry("weights", [0.2, 0.1, np.nan, 0.3, 0.2, 0.2]), {}, ValueError,
     "The weights of the components must be finite positive numbers."),
    (with_entry("means", np.where(np.eye(6, 2) == 1, np.inf, PAIRS["means"])), {}, ValueError,
     "The means of the components must be finite."),
    (with_entry("covariances", asymmetric()), {}, ValueError,
     "The covariance matrix of component 2 must be symmetric and finite."),
    (with_entry("covariances", with_cell((3, 0, 1), np.nan)), {}, ValueError,
     "The covariance matrix of component 3 must be symmetric and finite."),
    (with_entry("covariances", with_cell((0, 1, 1), np.inf)), {}, ValueError,
     "The covariance matrix of component 0 must be symmetric and finite."),
    (with_entry("covariances", not_definite()), {}, ValueError,
     "The covariance matrix of component 4 must be positive definite."),
    ({"weights": [0.5, 0.5], "means": np.zeros((2, 0)), "covariances": np.zeros((2, 0, 0))}, {},
     ValueError, "The mixture's components must have at least one dimension; these have none."),
    (PAIRS, dict(criterion="ridge"), ValueError,
     '`criterion` must be one of "bhat", "ridge.ratio", "ridge.uni", "demp", not "ridge".'),
    (PAIRS, dict(criterion=2), TypeError,
     '`criterion` must be one of "bhat", "ridge.ratio", "ridge.uni", "demp", not 2.'),
    (PAIRS, dict(score="demp"), ValueError,
     "`criterion` takes the place of `weight`, `score` and `merge`; give either `criterion` or "
     "those, not both."),
    (PAIRS, dict(X=np.zeros((3, 2))), ValueError,
     "`X` is only taken with a fitted mixture; `posterior` is a mapping of parameters."),
]


def test_errors_say_what_must_hold():
    for x, args, error, text in ERRORS:
        args = {"criterion": "bhat", **args}
        for fn in (kelvra.merge_hierarchy, kelvra.criterion_matrix):
            with pytest.raises(error, match="^" + re.escape(text) + "$"):
                fn(x, **args)
    with pytest.raises(ValueError, match="^`criterion` takes the place of `weight`"):
        kelvra.merge_hierarchy(PAIRS, merge="product", criterion="bhat")
    with pytest.raises(ValueError, match="^the mixture must be fitted before"):
        kelvra.merge_hierarchy(sklearn_mixture.GaussianMixture(3), criterion="bhat")
    with pytest.raises(ValueError, match='^the mixture must be .* not "banded".$'):
        kelvra.merge_hierarchy(sklearn_mixture.GaussianMixture(3, covariance_type="banded"),
                               criterion="bhat")


def plain_demp(z, pro, i, j):
    """Hennig's DEMP of components i and j, from its definition."""
    n = z.shape[0]

    def one_way(a, b):
        return z[z[:, a] >= z[:, b], b].sum() / (n * pro[b])
    return max(one_way(i, j), one_way(j, i))


def test_the_gaussian_demp_and_ridge_uni(fits, blobs):
    train, _ = blobs
    fit = fits["full"]
    z = fit.predict_proba(train)
    m = kelvra.criterion_matrix(fit, criterion="demp", X=train)
    for i in range(5):
        for j in range(i + 1, 5):
            assert m[i, j] == pytest.approx(plain_demp(z, fit.weights_, i, j), rel=1e-12)
    # a mapping gives the posterior as "posterior"; the values are the fit's
    given = dict(as_mapping(fit), posterior=z)
    h = kelvra.merge_hierarchy(fit, criterion="demp", X=train)
    assert np.array_equal(kelvra.merge_hierarchy(given, criterion="demp").merges, h.merges)
    # the summed posteriors are the same under either rule for joined clusters
    by_data = kelvra.merge_hierarchy(fit, criterion="demp", X=train, merged="data")
    assert np.array_equal(by_data.merges, h.merges) and by_data.merged == "data"
    # DEMP stops at fpc's 0.025; the three blobs are found
    assert h.suggest_k() == 3
    # "ridge.uni": the bound for a unimodal pair, the bound minus 1 otherwise
    uni = kelvra.criterion_matrix(PAIRS, criterion="ridge.uni")
    bhat = kelvra.criterion_matrix(PAIRS, criterion="bhat")
    ratio = kelvra.criterion_matrix(PAIRS, criterion="ridge.ratio")
    assert same(uni, np.where(ratio == 1, bhat, bhat - 1))
    assert kelvra.merge_hierarchy(PAIRS, criterion="ridge.uni").suggest_k() == 3
    with pytest.raises(ValueError, match='^`criterion = "demp"` for a Gaussian mixture needs'):
        kelvra.merge_hierarchy(PAIRS, criterion="demp")
    with pytest.raises(ValueError, match="needs the posterior"):
        kelvra.criterion_matrix(fit, criterion="demp")


def ref_data_merges(g, X, z):
    """(a, b, value) of every "bhat" merge, each joined cluster the Gaussian
    of the observations weighted by its summed posterior (the weighted
    mean and covariance, normalised by the sum of the weights)."""
    w, m, s = list(g["weights"]), list(g["means"]), list(g["covariances"])
    parts = [[j] for j in range(len(w))]
    out = []
    while len(w) > 1:
        k = len(w)
        # by columns of the upper triangle, the first of equal values
        v, b, a = max((ref_bhat(m[a], s[a], m[b], s[b]), -b, -a)
                      for b in range(1, k) for a in range(b))
        a, b = -a, -b
        out.append((a, b, v))
        parts[a] = sorted(parts[a] + parts[b])
        weights = z[:, parts[a]].sum(axis=1)
        weights = weights / weights.sum()
        mean = weights @ X
        dev = X - mean
        w[a], m[a], s[a] = w[a] + w[b], mean, (weights[:, None] * dev).T @ dev
        del w[b], m[b], s[b], parts[b]
    return out


def test_the_data_rule_re_estimates_joined_clusters_from_the_data(fits, blobs):
    train, _ = blobs
    for name, fit in fits.items():
        h = kelvra.merge_hierarchy(fit, criterion="bhat", merged="data", data=train)
        ref = ref_data_merges(as_mapping(fit), train, fit.predict_proba(train))
        assert h.merges["first"].tolist() == [a for a, _, _ in ref], name
        assert h.merges["second"].tolist() == [b for _, b, _ in ref], name
        np.testing.assert_allclose(h.merges["criterion"], [v for _, _, v in ref], rtol=1e-10)
        assert h.merged == "data"
        # the mapping with the same posterior, and X in place of data: the same bits
        given = dict(as_mapping(fit), posterior=fit.predict_proba(train))
        for same_h in (kelvra.merge_hierarchy(given, criterion="bhat", merged="data",
                                              data=train),
                       kelvra.merge_hierarchy(fit, criterion="bhat", merged="data", X=train)):
            assert np.array_equal(same_h.merges, h.merges), name
    # constrained components are not their clusters' weighted moments: the
    # rules part; one component re-estimated is its own Gaussian, so the
    # first merge is the same under both
    spherical = fits["spherical"]
    moments = kelvra.merge_hierarchy(spherical, criterion="bhat")
    data = kelvra.merge_hierarchy(spherical, criterion="bhat", merged="data", data=train)
    assert moments.merges["criterion"][0] == data.merges["criterion"][0]
    assert not np.array_equal(moments.merges["criterion"][1:], data.merges["criterion"][1:])
    assert moments.merged == "moments" and kelvra.merge_hierarchy(spherical.predict_proba(train)).merged is None
    assert repr(data).split("\n")[1] == (
        'Gaussian criterion "bhat", merged clusters re-estimated from the data')
    ridge = kelvra.merge_hierarchy(spherical, criterion="ridge.ratio", merged="data", X=train)
    assert ridge.n_observations == 300 and np.isfinite(ridge.merges["criterion"]).all()


def test_the_data_rule_gives_a_fit_to_a_data_frame_its_data_frame(blobs):
    pd = pytest.importorskip("pandas")
    train = pd.DataFrame(blobs[0], columns=["a", "b"])
    fit = sklearn_mixture.GaussianMixture(4, random_state=0).fit(train)
    with warnings.catch_warnings():
        # scikit-learn warns when a fit to named columns predicts a plain array
        warnings.simplefilter("error")
        h = kelvra.merge_hierarchy(fit, criterion="bhat", merged="data", data=train)
        # without a posterior kept, the dip rule classifies by the fit's
        kelvra.merge_hierarchy(fit, criterion="ridge.ratio").suggest_k(rule="dip", data=train)
    given = dict(as_mapping(fit), posterior=fit.predict_proba(train))
    assert np.array_equal(
        h.merges, kelvra.merge_hierarchy(given, criterion="bhat", merged="data",
                                         data=train.to_numpy()).merges)


# their posteriors of zeros are the point: the warning that says so is expected
@pytest.mark.filterwarnings("ignore:.*do not sum to 1:UserWarning")
def test_the_data_rule_says_what_it_needs(fits, blobs):
    train, _ = blobs
    fit = fits["diag"]
    with_posterior = dict(PAIRS, posterior=np.full((300, 6), 1 / 6))
    cases = [
        (fit, {}, ValueError, '`merged="data"` needs the observations the mixture was fitted '
         "to: give them as `data` (or `X`)."),
        (PAIRS, {"data": train}, ValueError, '`merged="data"` needs the posterior of the '
         'components, to weight the observations; give the mapping a "posterior" (N x 6).'),
        (fit, {"data": train[:, :1]}, ValueError, "`data` must be a 2-D array of finite numbers "
         "with one column per dimension of the mixture (2), not an array of shape (300, 1)."),
        (fit, {"data": np.where(train > 4, np.nan, train)}, ValueError, "`data` must be a 2-D "
         "array of finite numbers with one column per dimension of the mixture (2), not an "
         "array of shape (300, 2)."),
        (with_posterior, {"data": train[:200]}, ValueError, '`posterior["posterior"]` must have '
         "one row per row of `data` (200) and one column per component (6), not an array of "
         "shape (300, 6)."),
        (fit, {"data": "x"}, TypeError, '`data` must be an array of real numbers, not "x".'),
    ]
    for x, args, error, text in cases:
        with pytest.raises(error, match="^" + re.escape(text) + "$"):
            kelvra.merge_hierarchy(x, criterion="bhat", merged="data", **args)
    with pytest.raises(ValueError, match='^`merged` must be one of "moments", "data", not "mean".$'):
        kelvra.merge_hierarchy(fit, criterion="bhat", merged="mean")
    with pytest.raises(ValueError, match='^`data` goes with `merged="data"`'):
        kelvra.merge_hierarchy(fit, criterion="bhat", data=train)
    with pytest.raises(ValueError, match="^`merged` and `data` go with a Gaussian `criterion`"):
        kelvra.merge_hierarchy(fit.predict_proba(train), merged="data", data=train)
    # a posterior that gives a joined cluster no weight cannot estimate it
    zero = dict(PAIRS, posterior=np.eye(300, 6) * 0)
    with pytest.raises(ValueError, match="^The posterior of components 0, 1 must be positive"):
        kelvra.merge_hierarchy(zero, criterion="bhat", merged="data", data=train)


# their posteriors of zeros are the point: the warning that says so is expected
@pytest.mark.filterwarnings("ignore:.*do not sum to 1:UserWarning")
def test_the_cores_messages_number_components_from_0_as_python_does():
    def mixture(weights, means, variances):
        return {"weights": weights, "means": [[m] for m in means],
                "covariances": [[[v]] for v in variances]}

    x = np.arange(6.0)
    not_definite = mixture([0.5, 0.5], [0.0, 3.0], [1.0, -1.0])
    near = mixture([0.3, 0.3, 0.4], [0.0, 0.1, 3.0], [1.0, 1.0, 1.0])
    cases = [
        (lambda: kelvra.merge_hierarchy(not_definite, criterion="bhat"),
         "The covariance matrix of component 1 must be positive definite."),
        (lambda: kelvra.log_posterior(not_definite, x.reshape(6, 1)),
         "The covariance matrix of component 1 must be positive definite."),
        (lambda: kelvra.merge_hierarchy(mixture([1e308, 1e308, 1.0], [0.0, 0.1, 3.0],
                                                [1.0, 1.0, 1.0]), criterion="bhat"),
         "Merging components 0, 1 overflows"),
        # no weight for the first merge's pair (the two nearest components)
        (lambda: kelvra.merge_hierarchy(dict(near, posterior=np.zeros((6, 3))), criterion="bhat",
                                        merged="data", data=x),
         "The posterior of components 0, 1 must be positive"),
    ]
    for call, text in cases:
        with pytest.raises(ValueError, match="^" + re.escape(text)):
            call()
