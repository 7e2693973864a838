"""Fitted scikit-learn mixtures, new observations, trees and plots."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
import scipy
from scipy.cluster.hierarchy import dendrogram, fcluster, is_valid_linkage

import kelvra
from helpers import same
from kelvra._suggest import suggest_k

sklearn_mixture = pytest.importorskip("sklearn.mixture")
from sklearn.datasets import make_blobs  # noqa: E402


@pytest.fixture(scope="module")
def fitted():
    X, _ = make_blobs(600, centers=3, cluster_std=[1.0, 2.0, 0.5], random_state=3)
    gm = sklearn_mixture.GaussianMixture(8, random_state=0).fit(X[:400])
    return gm, X[:400], X[400:]


def test_the_hierarchy_keeps_its_own_data_and_fit():
    X, _ = make_blobs(200, centers=3, random_state=4)
    gm = sklearn_mixture.GaussianMixture(4, random_state=0).fit(X)
    kept = X.copy()
    plain = kelvra.merge_hierarchy(gm, X=X)
    gauss = kelvra.merge_hierarchy(gm, X=X, criterion="bhat")

    def given():
        return (plain.predict(kept), gauss.predict(kept),
                gauss.suggest_k(rule="predictive", M=2, random_state=1))

    before = given()
    # refitting the mixture and changing X afterwards change nothing they give
    gm.set_params(n_components=2).fit(X[::-1] + 5)
    X[:] = 0
    assert all(np.array_equal(a, b) for a, b in zip(given(), before))
    for h in (plain, gauss):
        assert np.array_equal(h.data, kept) and not h.data.flags.writeable
    # copy=False shares them, as documented
    shared = kelvra.merge_hierarchy(gm, X=X, copy=False)
    assert shared.fit is gm and shared.data is X


def test_a_fitted_mixture_is_its_posterior(fitted):
    gm, train, _ = fitted
    h = kelvra.merge_hierarchy(gm, "prop", "demp.mod", X=train)
    p = gm.predict_proba(train)
    same_h = kelvra.merge_hierarchy(p, "prop", "demp.mod")
    assert np.array_equal(h.merges, same_h.merges) and np.array_equal(h.fit.means_, gm.means_)
    with pytest.raises(ValueError, match="^`X` must be given with a fitted mixture"):
        kelvra.merge_hierarchy(gm)
    bayes = sklearn_mixture.BayesianGaussianMixture(n_components=6, random_state=0,
                                                    max_iter=200).fit(train)
    assert kelvra.merge_hierarchy(bayes, X=train, min_mass=0).n_components == 6


def test_predict_through_the_fit_and_through_a_posterior(fitted):
    gm, train, new = fitted
    h = kelvra.merge_hierarchy(gm, X=train)
    for k in range(1, 9):
        # the training observations get the training clusters
        assert np.array_equal(h.predict(train, k=k), h.classify(k))
        assert same(h.predict_proba(train, k=k), h.merged_posterior(k))
        via_fit = h.predict_proba(new, k=k)
        via_posterior = h.predict_proba(posterior=gm.predict_proba(new), k=k)
        assert same(via_fit, via_posterior) and via_fit.shape == (len(new), k)
        assert np.array_equal(h.predict(new, k=k), np.argmax(via_fit, axis=1))
    assert np.array_equal(h.predict(new), h.predict(new, k=h.suggest_k()))


def test_linkage_is_the_hierarchy(fitted):
    gm, train, _ = fitted
    h = kelvra.merge_hierarchy(gm, "dich", "demp", X=train)
    # on steps: every criterion here is 0, so every merge of the criterion's
    # scale stands at 0 and no cut falls between them
    z = h.to_linkage(height="step")
    assert is_valid_linkage(z) and z.shape == (7, 4)
    # scipy before 1.15 never cuts below the first merge with "maxclust"
    # (its binary search skips the lowest height), so it cannot give K - 1
    # or K clusters of any tree
    old = tuple(int(v) for v in scipy.__version__.split(".")[:2]) < (1, 15)
    for k in range(1, 7 if old else 9):
        labels = fcluster(z, k, "maxclust")
        cut = h.cut(k)
        # the same partition, whatever the numbers
        pairs = set(zip(labels.tolist(), cut.tolist()))
        assert len(pairs) == len(set(labels)) == len(set(cut)) == k
    leaves = dendrogram(z, no_plot=True)["leaves"]
    assert sorted(leaves) == list(range(8))


def test_suggest_k_follows_the_elbow():
    # four tight pairs of components: three cheap merges then expensive ones
    rng = np.random.default_rng(4)
    rows = []
    for i in range(400):
        g = i % 4
        row = np.zeros(8)
        share = rng.uniform(0.3, 0.7)
        row[2 * g], row[2 * g + 1] = share, 1 - share
        rows.append(0.9 * row + 0.1 / 8)
    h = kelvra.merge_hierarchy(np.array(rows))
    assert h.suggest_k() == 4
    with pytest.warns(UserWarning, match="not finite at step 1 .*; no number of clusters is suggested"):
        # a criterion of +Inf: log(b / 0) in the last row
        p = np.array([[0.5, 0.5, 0.0], [0.5, 0.5, 0.0], [0.0, 0.5, 0.5]])
        k = kelvra.merge_hierarchy(p, "cnst", "coda").suggest_k()
    assert k is None


# the criteria and suggestions of the R package's suggest_k() tests
ELBOWS = [
    ([5, 5, 5, 1, 1, 1], 4),
    ([3, 3, 0.5, 0.5, 0.5, 0.5], 5),
    ([9, 1, 1, 1, 1, 1, 1, 1], 8),
    ([1, 1, 1, 1, 1, 1, 1, 6], 2),
    ([0.3] * 5, 2),  # a straight line: the smallest break
    ([0.0] * 5, 2),
    ([5, 5, 1, 1, 1, 1, 1, np.nan], 7),  # the finite merges before it
    ([3, 3, np.nan, 5, 1, 1, 1, 1], 8),
]


@pytest.mark.parametrize("criterion,k", ELBOWS)
def test_suggest_k_gives_the_r_packages_k(criterion, k):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert suggest_k(np.array(criterion, dtype=float), len(criterion) + 1) == k


def test_plots_draw(fitted, tmp_path):
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    import matplotlib.pyplot as plt

    gm, train, _ = fitted
    h = kelvra.merge_hierarchy(gm, X=train)
    ax = kelvra.plot_tree(h)
    labels = [t.get_text() for t in ax.texts]
    assert len(labels) == 7 and "%.3g" % h.merges["criterion"][0] in labels
    ax.figure.savefig(tmp_path / "tree.png")
    fig, ax2 = plt.subplots()
    assert kelvra.plot_criterion(h, ax=ax2) is ax2
    assert len(ax2.lines[0].get_xdata()) == 7
    plt.close("all")
    with pytest.raises(ValueError, match="at least two components to plot"):
        kelvra.plot_tree(kelvra.merge_hierarchy(np.ones((2, 1))))
    with pytest.raises(TypeError, match="must be a Hierarchy"):
        kelvra.plot_criterion(train)


def test_plots_without_matplotlib_say_so():
    code = ("import sys; sys.modules['matplotlib'] = None; import numpy as np, kelvra\n"
            "h = kelvra.merge_hierarchy(np.eye(3))\n"
            "try:\n    kelvra.plot_tree(h)\nexcept ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True,
                         cwd=os.path.dirname(__file__))
    assert "kelvra's plots need matplotlib" in out.stdout, out.stderr
