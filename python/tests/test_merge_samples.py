"""Many samples, one hierarchy: a simulated cohort of four samples from three
well-separated populations, each sample lacking some and fitted by
scikit-learn with one component per population it holds; the pooled
mixture, the sample weights, the tables, the template and the errors."""

import numpy as np
import pytest

import kelvra
from helpers import full_covariances

sklearn_mixture = pytest.importorskip("sklearn.mixture")

CENTRES = np.array([[0.0, 0.0], [8.0, 0.0], [0.0, 8.0]])
POPS = {"a": [0, 1, 2], "b": [0, 1], "c": [0, 2], "d": [1, 2]}
SIZES = {"a": 40, "b": 70, "c": 50, "d": 30}
CRITERIA = ("bhat", "ridge.ratio", "ridge.uni")


@pytest.fixture(scope="module")
def cohort():
    rng = np.random.default_rng(11)
    data, truth, fits = {}, {}, {}
    for s, pops in POPS.items():
        shift = rng.normal(scale=0.3, size=2)
        data[s] = np.concatenate([rng.normal(size=(SIZES[s], 2)) + CENTRES[j] + shift
                                  for j in pops])
        truth[s] = np.repeat(pops, SIZES[s])
        fits[s] = sklearn_mixture.GaussianMixture(len(pops), random_state=0).fit(data[s])
    return fits, data, truth


def nearest_population(means):
    return np.argmin(((means[:, None, :] - CENTRES[None]) ** 2).sum(axis=2), axis=1)


def same_partition(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return np.array_equal(a[:, None] == a[None], b[:, None] == b[None])


def mapping(fit, posterior=None):
    m = {"weights": fit.weights_, "means": fit.means_, "covariances": full_covariances(fit)}
    if posterior is not None:
        m["posterior"] = posterior
    return m


def plain(d=2, shift=0.0):
    return {"weights": [0.4, 0.6], "means": np.array([[0.0] * d, [5.0 + shift] * d]),
            "covariances": np.stack([np.eye(d)] * 2)}


def same_merges(h, ref):
    assert h.merges.tobytes() == ref.merges.tobytes()


def test_each_population_ends_in_one_shared_cluster(cohort):
    fits, data, truth = cohort
    for criterion in CRITERIA:
        h = kelvra.merge_samples(fits, criterion, data=data)
        assert h.suggest_k() == 3
        shared = kelvra.leaf_clusters(h)
        means = np.concatenate([fits[s].means_ for s in fits])
        assert same_partition(shared["cluster"], nearest_population(means)), criterion
        assert shared["leaf"][:4] == ["a:0", "a:1", "a:2", "b:0"]
        labels = kelvra.sample_labels(h)
        assert list(labels) == list(fits)
        assert same_partition(np.concatenate(list(labels.values())),
                              np.concatenate(list(truth.values()))), criterion
        # the printed tree and the cuts know the leaves by name
        assert h.components == shared["leaf"] and "a:0" in repr(h)
        assert h.to_linkage().shape == (8, 4)


def test_the_pooled_hierarchy_is_that_of_the_components_as_one_mixture(cohort):
    fits, _, _ = cohort
    w = {"a": 1.0, "b": 3.0, "c": 2.0, "d": 2.0}
    pooled = {"weights": np.concatenate([fits[s].weights_ * (w[s] / 8.0) for s in fits]),
              "means": np.concatenate([fits[s].means_ for s in fits]),
              "covariances": np.concatenate([full_covariances(fits[s]) for s in fits])}
    for criterion in CRITERIA:
        h = kelvra.merge_samples(fits, criterion, sample_weights=w)
        same_merges(h, kelvra.merge_hierarchy(pooled, criterion=criterion))
        assert h.leaves["weight"].tobytes() == pooled["weights"].tobytes()


def test_one_sample_of_weight_one_is_the_fits_own_hierarchy(cohort):
    fits, data, _ = cohort
    fit, X = fits["a"], data["a"]
    for merged in ("moments", "data"):
        for criterion in CRITERIA:
            h = kelvra.merge_samples({"only": fit}, criterion, merged=merged, data={"only": X})
            ref = kelvra.merge_hierarchy(fit, criterion=criterion, X=X, merged=merged)
            same_merges(h, ref)
            # a mapping with its posterior, as merge_hierarchy takes it
            m = mapping(fit, fit.predict_proba(X))
            h = kelvra.merge_samples({"only": m}, criterion, merged=merged, data={"only": X})
            same_merges(h, kelvra.merge_hierarchy(m, criterion=criterion, merged=merged,
                                                  data=X if merged == "data" else None))
    assert h.components == ["only:0", "only:1", "only:2"]
    assert h.sample_weights == {"only": 1.0}


def test_the_data_rule_stacks_each_sample_under_its_own_posterior(cohort):
    fits, data, _ = cohort
    h = kelvra.merge_samples(fits, merged="data", data=data)
    assert np.array_equal(h.data, np.concatenate(list(data.values())))
    rows = slice(120, 260)
    assert np.array_equal(h.posterior[rows, 3:5], fits["b"].predict_proba(data["b"]))
    assert not h.posterior[rows, :3].any() and not h.posterior[rows, 5:].any()
    assert same_partition(kelvra.leaf_clusters(h)["cluster"],
                          kelvra.leaf_clusters(kelvra.merge_samples(fits))["cluster"])


def test_sample_weights_equal_size_and_numbers(cohort):
    fits, data, _ = cohort
    equal = kelvra.merge_samples(fits)
    sized = kelvra.merge_samples(fits, sample_weights="size", data=data)
    n = np.array([len(data[s]) for s in fits], dtype=float)
    assert list(sized.sample_weights.values()) == (n / n.sum()).tolist()
    totals = {s: sum(w for w, t in zip(equal.leaves["weight"], equal.leaves["sample"]) if t == s)
              for s in fits}
    assert np.allclose(list(totals.values()), 0.25)
    cases = [([2, 2, 2, 2], equal), ({"d": 1, "c": 1, "b": 1, "a": 1}, equal),
             (dict(zip(reversed(list(fits)), n[::-1])), sized), (n.tolist(), sized)]
    for w, like in cases:
        h = kelvra.merge_samples(fits, sample_weights=w)
        same_merges(h, like)
        assert h.leaves["weight"].tobytes() == like.leaves["weight"].tobytes()
    # a mapping's size is the rows of its posterior
    h = kelvra.merge_samples({"a": {**plain(), "posterior": np.full((3, 2), 0.5)},
                              "b": plain()}, sample_weights="size", data={"b": np.zeros((1, 2))})
    assert h.sample_weights == {"a": 0.75, "b": 0.25}


@pytest.mark.parametrize("fits, kwargs, error, message", [
    ([plain()], {}, TypeError, "must be a mapping of the samples' names"),
    ({}, {}, TypeError, "must be a mapping"),
    ({"a": plain(), "": plain()}, {}, ValueError, "must name every sample"),
    ({"a": plain(), 1: plain()}, {}, ValueError, "must name every sample"),
    ({"a": plain(), "b": plain(3)}, {}, ValueError, 'sample "b" 3'),
    ({"a": plain(), "b": np.full((2, 2), 0.5)}, {}, TypeError, r'`fits\["b"\]` must be a Gaussian'),
    ({"a": plain(), "b": plain()}, {"sample_weights": [1, -1]}, ValueError,
     r"one positive, finite weight per sample \(2\)"),
    ({"a": plain(), "b": plain()}, {"sample_weights": [1, np.nan]}, ValueError, "positive, finite"),
    ({"a": plain(), "b": plain()}, {"sample_weights": [1]}, ValueError, "one positive, finite"),
    ({"a": plain(), "b": plain()}, {"sample_weights": {"a": 1, "c": 2}}, ValueError,
     "named by the samples"),
    ({"a": plain(), "b": plain()}, {"sample_weights": "big"}, ValueError, '"equal", "size" or'),
    ({"a": plain(), "b": plain()}, {"sample_weights": "size"}, ValueError,
     'sample "a" does not say it'),
    ({"a": plain(), "b": plain()}, {"criterion": "demp"}, ValueError, "per-sample fits"),
    ({"a": plain(), "b": plain()}, {"merged": "data"}, ValueError, 'give sample "a"'),
    ({"a": plain(), "b": plain()}, {"data": {"c": np.zeros((1, 2))}}, ValueError,
     r'samples of `fits` \("a", "b"\)'),
    ({"a": plain(), "b": plain()}, {"data": {"a": np.zeros((1, 3))}}, ValueError,
     r"one column per dimension \(2\)"),
])
def test_bad_samples_dimensions_and_weights_are_refused(fits, kwargs, error, message):
    with pytest.raises(error, match=message):
        kelvra.merge_samples(fits, **kwargs)


def test_the_tables_add_up(cohort):
    fits, data, _ = cohort
    h = kelvra.merge_samples(fits, sample_weights="size", data=data)
    long = kelvra.cluster_abundance(h)
    wide = kelvra.cluster_abundance(h, layout="wide")
    assert np.allclose(wide["proportion"].sum(axis=1), 1)
    assert wide["count"].sum(axis=1).tolist() == [len(data[s]) for s in fits]
    assert np.array_equal(long["proportion"], wide["proportion"].ravel(order="F"))
    # which population each cluster is, and so which samples lack it
    shared = kelvra.leaf_clusters(h)
    population = {c: p for c, p in zip(shared["cluster"], nearest_population(h.gaussian["means"]))}
    lacks = np.array([population[c] not in POPS[s] for s, c in zip(long["sample"], long["cluster"])])
    assert np.array_equal(long["present"], ~lacks)
    assert (long["count"][lacks] == 0).all()
    # a sample without observations has no counts, only proportions
    bare = kelvra.cluster_abundance(kelvra.merge_samples(fits, data={"a": data["a"]}), 3,
                                    layout="wide")
    assert np.isnan(bare["count"][1:]).all() and not np.isnan(bare["count"][0]).any()
    assert list(kelvra.sample_labels(kelvra.merge_samples(fits), 3, data={"c": data["c"]})) == ["c"]
    with pytest.raises(TypeError, match="made by merge_samples"):
        kelvra.leaf_clusters(kelvra.merge_hierarchy(plain(), criterion="bhat"), 1)


def test_the_template_holds_each_clusters_moments_and_labels_a_new_sample(cohort):
    fits, data, _ = cohort
    h = kelvra.merge_samples(fits, sample_weights="size", data=data)
    t = kelvra.shared_template(h)
    g, cluster = h.gaussian, kelvra.leaf_clusters(h)["cluster"]
    for j in range(3):
        p, m, s = (g[key][cluster == j] for key in ("weights", "means", "covariances"))
        mean = p @ m / p.sum()
        spread = [np.outer(mi - mean, mi - mean) for mi in m]
        cov = sum(pi * (si + di) for pi, si, di in zip(p, s, spread)) / p.sum()
        assert np.allclose(t.weights[j], p.sum()) and np.allclose(t.means[j], mean)
        assert np.allclose(t.covariances[j], cov)
    rng = np.random.default_rng(3)
    truth = np.repeat([0, 1, 2], 20)
    assert same_partition(t.predict(CENTRES[truth] + rng.normal(size=(60, 2))), truth)
    # merged="data": the clusters re-estimated from the stacked observations
    hd = kelvra.merge_samples(fits, merged="data", data=data)
    td = kelvra.shared_template(hd, 3)
    X, z = hd.data, hd.posterior
    for j, members in enumerate(hd.level(3)):
        w = z[:, members].sum(axis=1)
        assert np.allclose(td.means[j], w @ X / w.sum())


def test_hard_clusterings_enter_as_their_clusters_gaussians(cohort):
    _, data, truth = cohort
    fits = {s: kelvra.gaussian_components(data[s], truth[s]) for s in data}
    h = kelvra.merge_samples(fits, data=data)
    assert h.suggest_k() == 3
    shared = kelvra.leaf_clusters(h)
    # each leaf is named by its population, the label it was given
    assert same_partition(shared["cluster"], shared["component"])
    labels = kelvra.sample_labels(h)
    assert same_partition(np.concatenate([labels[s] for s in data]),
                          np.concatenate([truth[s] for s in data]))
