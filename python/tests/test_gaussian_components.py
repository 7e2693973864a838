"""Hard clusterings as Gaussian components, against a plain reference of
the moments: exactly equal to a loop in row order over each cluster's rows
(weights 1/n, as the data rule estimates a cluster), and equal within
rounding to numpy's mean and covariance (bias=True), which sum pairwise and
divide once."""

import math

import numpy as np
import pytest
from sklearn.cluster import KMeans

import kelvra
from helpers import same


def plain_moments(rows):
    """Mean and ML covariance of the rows (a list of lists of floats), each
    sum a Python loop in order from 0."""
    n, d = len(rows), len(rows[0])
    total = 0.0
    for _ in rows:
        total = total + 1.0
    w = 1.0 / total
    mean = [0.0] * d
    for r in rows:
        mean = [m + w * v for m, v in zip(mean, r)]
    root = math.sqrt(w)
    cross = [[0.0] * d for _ in range(d)]
    for r in rows:
        dev = [root * (v - m) for v, m in zip(r, mean)]
        for i in range(d):
            for j in range(d):
                cross[i][j] = cross[i][j] + dev[i] * dev[j]
    return np.array(mean), np.array(cross)


def fixtures():
    rng = np.random.default_rng(7)
    two = np.round(rng.normal(size=(30, 2)), 1)
    two[:4, 0] = 0.0
    two[4:8] = two[8:12]
    return {
        "two_d_ties": (two, np.repeat(["b", "a", "c"], 10)),
        "one_d": (np.array([1, 1, 2, 3, 5, 8, 13, 21, 0, -1.0]), np.tile([2, 1], 5)),
        "three_d": (rng.normal(scale=1e3, size=(40, 3)), np.tile([7, 3], 20)),
        "six_d_generic": (rng.normal(size=(50, 6)), np.resize([3, 1, 2], 50)),
    }


@pytest.mark.parametrize("name", list(fixtures()))
def test_the_components_are_the_plain_moments_of_each_cluster(name):
    x, labels = fixtures()[name]
    x2 = x.reshape(len(x), -1)
    g = kelvra.gaussian_components(x, labels)
    names, counts = np.unique(labels, return_counts=True)
    assert g["names"] == [str(v) for v in names]
    assert np.array_equal(g["weights"], counts / len(x))
    for j, value in enumerate(names):
        part = x2[labels == value]
        mean, cov = plain_moments(part.tolist())
        assert same(g["means"][j], mean) and same(g["covariances"][j], cov), (name, j)
        assert np.allclose(g["means"][j], part.mean(axis=0), rtol=1e-14, atol=0)
        assert np.allclose(g["covariances"][j], np.cov(part.T, bias=True).reshape(cov.shape),
                           rtol=1e-12, atol=1e-12 * np.abs(cov).max())
    assert np.array_equal(g["posterior"], (labels[:, None] == names[None, :]).astype(float))
    assert not g["ridge"].any()


def test_singular_covariances_get_the_smallest_ridge_and_merge():
    rng = np.random.default_rng(3)
    x = np.vstack([rng.normal(size=(20, 2)), [[5.0, 5.0]],
                   np.c_[np.arange(1.0, 5.0), 2 * np.arange(1.0, 5.0) + 1],
                   np.c_[np.zeros(3), [-3.0, -2.0, -1.0]],
                   np.c_[np.full(10, 0.7), np.arange(10.0)]])
    labels = np.repeat(list("abcde"), [20, 1, 4, 3, 10])
    g = kelvra.gaussian_components(x, labels)
    whole = plain_moments(x.tolist())[1]
    assert same(g["ridge_scale"], np.diag(whole))
    assert g["ridge"][0] == 0 and (g["ridge"][1:] > 0).all()
    for j in range(1, 5):
        bare = plain_moments(x[labels == "abcde"[j]].tolist())[1]
        ridged = bare.copy()
        ridged[np.diag_indices(2)] = np.diag(bare) + g["ridge"][j] * g["ridge_scale"]
        assert same(g["covariances"][j], ridged), j
        np.linalg.cholesky(g["covariances"][j])
    assert same(g["covariances"][1], np.diag(1e-6 * np.diag(whole)))
    for criterion in ("bhat", "ridge.ratio", "demp"):
        h = kelvra.merge_hierarchy(g, criterion=criterion)
        assert h.components == list("abcde") and len(h.merges) == 4


def test_a_hierarchy_is_the_mappings_and_keeps_the_data_for_the_data_rules():
    rng = np.random.default_rng(11)
    x = np.vstack([rng.normal(0, 1, (30, 2)), rng.normal(3, 1, (30, 2)), rng.normal(9, 1, (30, 2))])
    km = KMeans(4, n_init=1, init=x[[0, 30, 60, 1]]).fit(x)
    g = kelvra.gaussian_components(x, km)
    again = kelvra.gaussian_components(x, km.labels_)
    assert all(same(np.asarray(g[key]), np.asarray(again[key])) for key in g)
    plain = {key: g[key] for key in ("weights", "means", "covariances", "posterior")}
    for criterion in ("bhat", "ridge.uni"):
        assert np.array_equal(kelvra.merge_hierarchy(g, criterion=criterion).merges,
                              kelvra.merge_hierarchy(plain, criterion=criterion).merges)
    assert np.array_equal(
        kelvra.merge_hierarchy(g, criterion="bhat", merged="data").merges,
        kelvra.merge_hierarchy(plain, criterion="bhat", merged="data", data=x).merges)
    h = kelvra.merge_hierarchy(g, criterion="ridge.ratio")
    assert h.suggest_k(rule="dip.tantrum", random_state=1) == kelvra.merge_hierarchy(
        plain, criterion="ridge.ratio").suggest_k(rule="dip.tantrum", data=x, random_state=1)
    assert "4 clusters of 90 observations in 2 dimensions" in repr(g)


@pytest.mark.parametrize("data, labels, error, message", [
    (np.ones((4, 2)), [1, None, 1, 2], ValueError, "element 1 is None"),
    (np.ones((4, 2)), [1.0, 2.0, np.nan, 1.0], ValueError, "element 2 is nan"),
    (np.ones((4, 2)), [1, 2, 1], ValueError, "one label per row of `data` (4), not 3"),
    (np.ones((4, 2)), np.ones((4, 2)), ValueError, "`labels` must be 1-D"),
    (np.ones((4, 2)), 3, TypeError, "`labels` must be a 1-D array"),
    (np.array([[1.0, np.inf], [0.0, 1.0]]), [1, 2], ValueError, "finite numbers"),
    ([["a", "b"]], [1], TypeError, "`data` must be an array of numbers"),
])
def test_bad_input_is_refused_by_name(data, labels, error, message):
    with pytest.raises(error) as e:
        kelvra.gaussian_components(data, labels)
    assert message in str(e.value)


def test_a_fitted_kmeans_given_as_a_mixture_is_pointed_to_gaussian_components():
    x = np.arange(12.0).reshape(6, 2)
    km = KMeans(2, n_init=1, random_state=0).fit(x)
    for call in (lambda: kelvra.merge_hierarchy(km),
                 lambda: kelvra.merge_hierarchy(km, criterion="bhat"),
                 lambda: kelvra.MergedMixture(KMeans(2, n_init=1)).fit(x)):
        with pytest.raises(TypeError) as e:
            call()
        assert "kelvra.gaussian_components(X" in str(e.value)
