import warnings

import numpy as np
import pytest
from helpers import same
from sklearn.base import clone
from sklearn.cluster import AgglomerativeClustering, KMeans
from sklearn.datasets import load_iris, load_wine, make_blobs
from sklearn.mixture import BayesianGaussianMixture, GaussianMixture
from sklearn.metrics import adjusted_rand_score
from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator

import kelvra
from kelvra import MergedMixture

X_BLOBS, _ = make_blobs(n_samples=300, centers=3, random_state=2)


class Unfittable(GaussianMixture):
    """A mixture whose fit fails: a bad parameter must be told before it."""

    def fit(self, X, y=None):
        raise AssertionError("the mixture was fitted")


# The checks compare two fits of one estimator: they seed it by its
# random_state, which seeds the default mixture; a mixture given is seeded.
@pytest.mark.parametrize("estimator", [
    MergedMixture(),
    MergedMixture(GaussianMixture(4, random_state=0)),
    MergedMixture(GaussianMixture(4, random_state=0), criterion="bhat"),
])
def test_passes_scikit_learns_checks(estimator):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_estimator(estimator)


@pytest.mark.parametrize("seed, mixture_seed", [
    (3, lambda: 3),
    (np.random.RandomState(3), lambda: np.random.RandomState(3)),
    (np.random.default_rng(3), lambda: int(np.random.default_rng(3).integers(2**32))),
])
def test_random_state_seeds_the_default_mixture(seed, mixture_seed):
    m = MergedMixture(random_state=seed).fit(X_BLOBS)
    fit = GaussianMixture(10, random_state=mixture_seed()).fit(X_BLOBS)
    assert same(m.mixture_.means_, fit.means_)
    assert np.array_equal(m.hierarchy_.merges, kelvra.merge_hierarchy(fit, X=X_BLOBS).merges)


def test_an_int_random_state_repeats_the_fit():
    one, two = (MergedMixture(n_components=6, random_state=1).fit(X_BLOBS) for _ in range(2))
    assert same(one.mixture_.means_, two.mixture_.means_)
    assert np.array_equal(one.labels_, two.labels_)


RULE_SEEDS = [  # (rule, random_state, what suggest_k() is given)
    ("dip.tantrum", 7, lambda: 7),
    ("predictive", None, lambda: None),
    ("dip", np.random.RandomState(5),
     lambda: int(np.random.RandomState(5).randint(2**63 - 1, dtype=np.int64))),
]


@pytest.mark.parametrize("rule, seed, given", RULE_SEEDS)
def test_random_state_reaches_the_rules_that_draw(monkeypatch, rule, seed, given):
    seen = []

    def suggest_k(self, rule=None, cutoff=None, axis="clusters", **drawn):
        seen.append(drawn)
        return 2

    monkeypatch.setattr(kelvra.Hierarchy, "suggest_k", suggest_k)
    MergedMixture(GM6, criterion="ridge.ratio", rule=rule, random_state=seed).fit(X_BLOBS)
    generator = np.random.default_rng(2)
    MergedMixture(GM6, criterion="ridge.ratio", rule=rule, random_state=generator).fit(X_BLOBS)
    # a rule that draws nothing is given no random_state, which it would refuse
    MergedMixture(GM6, rule="elbow", random_state=seed).fit(X_BLOBS)
    assert seen == [{"random_state": given()}, {"random_state": generator}, {}]


@pytest.mark.parametrize("mixture, args", [
    (GaussianMixture(8, random_state=0), {}),
    (GaussianMixture(8, covariance_type="diag", random_state=0), {"weighting": "prop", "pair_score": "demp", "merge": "product"}),
    (BayesianGaussianMixture(n_components=8, random_state=0), {"n_clusters": 2}),
    (GaussianMixture(8, random_state=0), {"criterion": "ridge.ratio"}),
])
def test_fit_is_the_hierarchy_of_the_fitted_mixture(mixture, args):
    m = MergedMixture(mixture, **args).fit(X_BLOBS)
    fit = clone(mixture).fit(X_BLOBS)
    assert same(m.mixture_.means_, fit.means_)
    names = {"weighting": "weight", "pair_score": "score", "merge": "merge", "criterion": "criterion"}
    methods = {names[a]: v for a, v in args.items() if a in names}
    h = kelvra.merge_hierarchy(fit, X=X_BLOBS, **methods)
    k = args.get("n_clusters", h.suggest_k())
    assert m.n_clusters_ == k
    assert np.array_equal(m.hierarchy_.merges, h.merges)
    assert np.array_equal(m.labels_, h.classify(k))
    new = X_BLOBS[::7] + 0.5
    assert same(m.predict_proba(new), h.predict_proba(new, k=k))
    assert m.predict_proba(new).shape == (len(new), k)
    assert np.array_equal(m.predict(new), h.predict(new, k=k))
    assert np.array_equal(clone(m).fit_predict(X_BLOBS), m.labels_)


GM6 = GaussianMixture(6, random_state=0)
SUGGESTIONS = [  # (parameters, merge_hierarchy()'s, suggest_k()'s)
    ({"n_components": 4}, {}, {}),
    ({"mixture": GM6, "n_components": 4}, {}, {}),
    ({"mixture": GM6, "axis": "merged"}, {}, {"axis": "merged"}),
    ({"mixture": GM6, "pair_score": "demp", "rule": "cutoff", "cutoff": 0.01},
     {"score": "demp"}, {"rule": "cutoff", "cutoff": 0.01}),
    ({"mixture": GM6, "criterion": "bhat", "cutoff": 0.3}, {"criterion": "bhat"},
     {"cutoff": 0.3}),
    ({"mixture": GM6, "criterion": "ridge.ratio", "merged": "data"},
     {"criterion": "ridge.ratio", "merged": "data"}, {}),
    ({"mixture": GM6, "criterion": "ridge.ratio", "rule": "dip"}, {"criterion": "ridge.ratio"},
     {"rule": "dip"}),
]


@pytest.mark.parametrize("params, merging, suggesting", SUGGESTIONS)
def test_the_tuned_parameters_reach_the_hierarchy_and_its_suggestion(params, merging, suggesting):
    m = MergedMixture(**params).fit(X_BLOBS)
    assert m.mixture_.n_components == params.get("n_components", 6)
    h = kelvra.merge_hierarchy(m.mixture_, X=X_BLOBS, **merging)
    assert np.array_equal(m.hierarchy_.merges, h.merges)
    assert m.hierarchy_.merged == h.merged
    k = h.suggest_k(**suggesting)
    assert m.n_clusters_ == k and np.array_equal(m.labels_, h.classify(k))


def test_grid_search_tunes_them_and_the_mixtures_own():
    iris = load_iris()
    grid = {"cutoff": [0.05, 0.3], "merged": ["moments", "data"],
            "mixture__n_components": [4, 6]}
    search = GridSearchCV(MergedMixture(GM6, criterion="bhat"), grid,
                          scoring="adjusted_rand_score", cv=2).fit(iris.data, iris.target)
    assert np.isfinite(search.cv_results_["mean_test_score"]).all()
    assert len(search.cv_results_["params"]) == 8
    best = MergedMixture(clone(GM6), criterion="bhat").set_params(**search.best_params_)
    best.fit(iris.data)
    assert best.mixture_.n_components == search.best_params_["mixture__n_components"]
    assert np.array_equal(search.best_estimator_.labels_, best.labels_)


def test_default_mixture_and_no_suggestion(monkeypatch):
    m = MergedMixture().fit(X_BLOBS)
    assert m.mixture_.n_components == 10 and m.mixture is None
    # where suggest_k() has no answer (a criterion not finite before three
    # levels), every component is a cluster
    wine = load_wine().data
    monkeypatch.setattr(kelvra.Hierarchy, "suggest_k", lambda self, *a, **k: None)
    m = MergedMixture(GaussianMixture(6, random_state=1), pair_score="coda").fit(wine)
    assert m.n_clusters_ == 6 and m.predict_proba(wine).shape == (178, 6)


def test_pipeline_clone_and_set_params():
    iris = load_iris().data
    pipe = make_pipeline(StandardScaler(), MergedMixture(GaussianMixture(5, random_state=0)))
    pipe.set_params(mergedmixture__n_clusters=3, mergedmixture__criterion="bhat")
    labels = pipe.fit_predict(iris)
    assert set(labels) <= {0, 1, 2} and labels.shape == (150,)
    assert np.array_equal(pipe.predict(iris), labels)
    model = pipe[-1]
    twin = clone(model)
    assert twin.get_params()["n_clusters"] == 3 and not hasattr(twin, "labels_")
    assert twin.mixture is not model.mixture
    assert not hasattr(model.mixture, "means_")  # fit leaves the given mixture unfitted


def test_scores_as_scikit_learn_scores_an_estimator():
    iris = load_iris().data
    m = MergedMixture(GaussianMixture(3, random_state=0))
    # no parameter hides a method of the estimator
    assert [p for p in m.get_params(deep=False) if callable(getattr(MergedMixture, p, None))] == []
    # a fold's score is its mixture's mean log-likelihood of the held-out rows
    folds = [GaussianMixture(3, random_state=0).fit(iris[a]).score(iris[b])
             for a, b in KFold(3).split(iris)]
    assert same(cross_val_score(m, iris, cv=3), folds)
    search = GridSearchCV(m, {"mixture__n_components": [2, 3]}, cv=3).fit(iris)
    assert same(search.cv_results_["mean_test_score"][1], np.mean(folds))
    pipe = make_pipeline(StandardScaler(), m).fit(iris)
    assert pipe.score(iris) == pipe[-1].mixture_.score(StandardScaler().fit_transform(iris))

    class Posteriors:  # a mixture without score()
        n_components = 3

        def fit(self, X):
            return self

        def predict_proba(self, X):
            return np.full((len(X), 3), 1 / 3)

        def get_params(self, deep=True):
            return {}

    assert hasattr(m, "score") and not hasattr(MergedMixture(Posteriors()), "score")


RANDOM_STATES = ("`random_state` must be None, a whole number from 0 to 2**32 - 1, a numpy "
                 "RandomState or a numpy Generator, not ")


@pytest.mark.parametrize("args, error, message", [
    ({"n_clusters": 0}, ValueError, "`n_clusters` must be a whole number of at least 1, not 0."),
    ({"n_clusters": "2"}, TypeError, '`n_clusters` must be a whole number of at least 1, not "2".'),
    ({"pair_score": "bhat"}, ValueError, '`pair_score` must be one of "entr", "demp"'),
    ({"weighting": 1}, TypeError, '`weighting` must be one of "cnst", "prop", "dich", not 1.'),
    ({"criterion": "bhat", "pair_score": "demp"}, ValueError,
     "`criterion` takes the place of `weighting`, `pair_score` and `merge`"),
    ({"merged": "data"}, ValueError, "`merged` goes with a Gaussian `criterion`"),
    ({"criterion": "bhat", "merged": "mean"}, ValueError, '`merged` must be one of "moments"'),
    ({"rule": "elbows"}, ValueError, '`rule` must be one of "elbow", "cutoff", "dip"'),
    ({"axis": "merges"}, ValueError, '`axis` must be one of "clusters", "merged"'),
    ({"n_clusters": 2, "rule": "elbow"}, ValueError,
     "`rule`, `cutoff` and `axis` choose the number of clusters that `n_clusters` fixes"),
    ({"n_clusters": 2, "axis": "merged"}, ValueError, "`rule`, `cutoff` and `axis` choose"),
    ({"threads": 0}, ValueError, "`threads` must be -1 or a whole number of at least 1, not 0."),
    ({"cutoff": "0.1"}, TypeError, '`cutoff` must be a single number, not "0.1".'),
    ({"random_state": -1}, ValueError, RANDOM_STATES + "-1."),
    ({"random_state": 2**32}, ValueError, RANDOM_STATES + "4294967296."),
    ({"random_state": 1.0}, TypeError, RANDOM_STATES + "1.0."),
    ({"random_state": np.random.SeedSequence(1)}, TypeError, RANDOM_STATES + "an object"),
])
def test_bad_parameters_are_named_at_fit(args, error, message):
    m = MergedMixture(Unfittable(4), **args)
    with pytest.raises(error) as e:
        m.fit(X_BLOBS)
    assert str(e.value).startswith(message)


@pytest.mark.parametrize("mixture", [None, Unfittable(4)])
@pytest.mark.parametrize("n", [0, 2.5, "4"])
def test_a_bad_number_of_components_is_named(mixture, n):
    with pytest.raises((TypeError, ValueError), match="^`n_components` must be a whole number"):
        MergedMixture(mixture, n_components=n).fit(X_BLOBS)


def test_more_clusters_than_components_keeps_each_component():
    m = MergedMixture(GaussianMixture(3, random_state=0), n_clusters=5)
    with pytest.warns(UserWarning, match="^`n_clusters` is 5, more than the mixture's 3 "
                                         r"components: each component is a cluster \(3"):
        m.fit(X_BLOBS)
    assert m.n_clusters_ == 3 and m.get_params()["n_clusters"] == 5
    assert np.array_equal(m.labels_, m.mixture_.predict(X_BLOBS))


def test_a_data_frame_keeps_its_names_and_the_hierarchy_bootstraps():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(X_BLOBS, columns=["height", "width"])
    m = MergedMixture(GaussianMixture(5, random_state=0)).fit(frame)
    assert list(m.feature_names_in_) == ["height", "width"]
    assert np.array_equal(m.predict(frame), m.labels_)
    assert np.array_equal(m.labels_, MergedMixture(GaussianMixture(5, random_state=0)).fit_predict(X_BLOBS))
    b = kelvra.bootstrap_hierarchy(m.hierarchy_, 4, random_state=0)
    assert b.built == 4 and b.support.shape == (4,)


@pytest.mark.parametrize("mixture, message", [
    (KMeans(4, n_init=1), "`mixture` must be a mixture that gives posterior probabilities: an "
     "estimator with `fit`, `predict_proba` and `n_components` (a scikit-learn GaussianMixture "
     "or BayesianGaussianMixture), not a KMeans. Hard clusterings, which give labels without "
     "probabilities (as KMeans does), are merged as Gaussian components: "
     "kelvra.merge_hierarchy(kelvra.gaussian_components(X, KMeans(4).fit(X)), "
     "criterion=\"bhat\")."),
    (AgglomerativeClustering(3), "not a AgglomerativeClustering. Hard clusterings"),
    (GaussianMixture, "`mixture` must be an estimator, not the class GaussianMixture itself; "
     "give an instance, e.g. GaussianMixture(n_components=10)."),
])
def test_a_mixture_must_give_posterior_probabilities(mixture, message):
    with pytest.raises(TypeError) as e:
        MergedMixture(mixture).fit(X_BLOBS)
    assert message in str(e.value) and "posterior`" not in str(e.value)


@pytest.mark.parametrize("methods", [{}, {"score": "coda"}, {"criterion": "bhat"}])
def test_merge_hierarchy_takes_a_fitted_merged_mixture_for_its_mixture(methods):
    m = MergedMixture(GM6, n_clusters=2).fit(X_BLOBS)
    h = kelvra.merge_hierarchy(m, X=X_BLOBS, **methods)
    again = kelvra.merge_hierarchy(m.mixture_, X=X_BLOBS, **methods)
    assert h.n_components == 6 and same(h.fit.means_, m.mixture_.means_)
    assert np.array_equal(h.merges, again.merges) and same(h.posterior, again.posterior)
    assert same(kelvra.criterion_matrix(m, X=X_BLOBS, **methods),
                kelvra.criterion_matrix(m.mixture_, X=X_BLOBS, **methods))
    # every function that takes a posterior takes its mixture's components
    assert same(kelvra.replace_zeros(m, X=X_BLOBS), kelvra.replace_zeros(m.mixture_, X=X_BLOBS))
    with pytest.raises(ValueError, match="^the MergedMixture must be fitted before its "
                                         "mixture's components can be merged"):
        kelvra.merge_hierarchy(MergedMixture(GM6), X=X_BLOBS, **methods)


def test_pruned_components_are_left_out_so_the_clusters_follow_the_species():
    iris = load_iris()
    # the variational fit prunes two of its six components to a mass near 0
    mixture = BayesianGaussianMixture(n_components=6, random_state=0)
    with pytest.warns(UserWarning, match=r"^Components 4, 5 of the fitted mixture left out: "):
        m = MergedMixture(mixture, n_clusters=3).fit(iris.data)
    assert m.hierarchy_.left_out == ["4", "5"] and m.hierarchy_.n_components == 4
    assert adjusted_rand_score(iris.target, m.labels_) > 0.5
    assert np.array_equal(m.predict(iris.data), m.labels_)
    assert m.predict_proba(iris.data).shape == (150, 3)
    # more clusters than components kept: each kept one is a cluster
    with pytest.warns(UserWarning, match=r"^`n_clusters` is 5, more than the 4 components kept "
                      r"\(components 4, 5 were left out\)"):
        wide = MergedMixture(mixture, n_clusters=5).fit(iris.data)
    assert wide.n_clusters_ == 4
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        every = MergedMixture(mixture, n_clusters=3, min_mass=0).fit(iris.data)
    assert every.hierarchy_.n_components == 6 and every.hierarchy_.left_out == []
    with pytest.raises(ValueError, match="^`min_mass` goes with `weighting` and `pair_score`"):
        MergedMixture(mixture, criterion="bhat", min_mass=0).fit(iris.data)
