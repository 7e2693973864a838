"""What the plots draw when there are many components."""

import warnings

import numpy as np
import pytest

import kelvra
from conftest import FIXTURES

mpl = pytest.importorskip("matplotlib")
mpl.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from scipy.cluster.hierarchy import dendrogram  # noqa: E402


@pytest.fixture(scope="module")
def many():
    x = np.random.default_rng(5).gamma(0.3, size=(400, 200))
    return kelvra.merge_hierarchy(x / x.sum(axis=1, keepdims=True))


def shown_labels(ticks):
    return [t.get_text() for t in ticks if t.get_text()]


def test_at_200_components_the_tree_thins_its_labels(many):
    ax = kelvra.plot_tree(many)
    leaves = [t.get_text() for t in ax.get_xticklabels()]
    named = [n for n in leaves if n]
    assert 20 <= len(named) <= 60 and len(leaves) == 200
    assert set(named) <= set(many.components)
    assert len(ax.texts) == 0  # no criteria at the nodes
    right = ax.figure.axes[-1]
    ticks = shown_labels(right.get_yticklabels())
    assert 5 <= len(ticks) <= 25 and ticks[-1] == "1"
    assert all(int(t) >= 1 for t in ticks)
    plt.close("all")


def test_the_top_levels_can_be_drawn_alone(many):
    ax = kelvra.plot_tree(many, top=10)
    leaves = [t.get_text() for t in ax.get_xticklabels()]
    level = many.level(10)
    want = [many.components[c[0]] if len(c) == 1 else f"{len(c)} comp." for c in level]
    assert sorted(leaves) == sorted(want)
    # the last 9 merges, each with its criterion
    texts = sorted(t.get_text() for t in ax.texts)
    assert texts == sorted("%.3g" % c for c in many.merges["criterion"][-9:])
    # from the height of the merge before the first drawn
    assert ax.get_ylim()[0] == many.to_linkage()[189, 2]
    plt.close("all")
    for bad, error in ((1, ValueError), (201, ValueError), (2.5, ValueError), ("a", TypeError)):
        with pytest.raises(error, match="`top` must be a whole number between 2 and 200"):
            kelvra.plot_tree(many, top=bad)


def test_the_criterion_plot_marks_round_cluster_counts(many):
    ax = kelvra.plot_criterion(many)
    ticks = ax.get_xticks()
    assert 5 <= len(ticks) <= 25 and ticks[-1] == 200
    plt.close("all")
    small = kelvra.merge_hierarchy(np.eye(5)[[0, 1, 2, 3, 4, 0]] * 0.9 + 0.02)
    assert list(kelvra.plot_criterion(small).get_xticks()) == [2, 3, 4, 5]
    plt.close("all")


# One-dimensional mixtures (weights, means, variances), each exposing a case
# of the Gaussian plots, as the R tests draw them.
GAUSSIAN_FIXTURES = {
    # five pairs are unimodal: ridge ratios of 1
    "unimodal_runs": ([1 / 8] * 8, [0, 0.2, 0.4, 0.6, 5, 5.2, 5.4, 12], [1] * 8),
    # every merge above both cutoffs: the rule keeps 1
    "all_above": ([1 / 3] * 3, [0, 0.5, 1], [1] * 3),
    # every merge below both cutoffs: the rule keeps all three
    "all_below": ([1 / 3] * 3, [0, 10, 20], [1] * 3),
    "inverted": ([0.2] * 5, [3.18, 4.11, 2.3, 5.73, 0.71], [0.31, 1.61, 1.82, 2.55, 2.03]),
    "one": ([1.0], [0.0], [1.0]),
}


def gaussian(name, criterion):
    w, mu, var = (np.asarray(v, dtype=np.float64) for v in GAUSSIAN_FIXTURES[name])
    fit = {"weights": w, "means": mu[:, None], "covariances": var[:, None, None]}
    return kelvra.merge_hierarchy(fit, criterion=criterion)


def across(ax):
    """The values at which ax draws horizontal and vertical lines across."""
    lines = ax.lines[1:]
    h = [ln.get_ydata()[0] for ln in lines if ln.get_ydata()[0] == ln.get_ydata()[1]
         and list(ln.get_xdata()) == [0, 1]]
    v = [ln.get_xdata()[0] for ln in lines if list(ln.get_ydata()) == [0, 1]]
    return h, v


@pytest.mark.parametrize("criterion", ["bhat", "ridge.ratio"])
@pytest.mark.parametrize("name", list(GAUSSIAN_FIXTURES))
def test_the_gaussian_criterion_plot_draws_each_value_the_cutoff_and_suggest_k(name, criterion):
    h = gaussian(name, criterion)
    m = h.merges
    ax = kelvra.plot_criterion(h)
    points = ax.lines[0]
    assert list(points.get_xdata()) == list(m["clusters"])
    assert list(points.get_ydata()) == list(m["criterion"])
    cutoff = {"bhat": 0.1, "ridge.ratio": 0.2}[criterion]
    k = h.suggest_k()
    assert across(ax) == ([cutoff], [k])
    below = np.flatnonzero(m["criterion"] < cutoff)
    assert k == (m["clusters"][below[0]] if below.size else 1)
    texts = {t.get_text() for t in ax.texts}
    assert {f"suggested k = {k}", f"dotted: the cutoff {cutoff:g}"} <= texts
    lo, hi = ax.get_ylim()
    assert lo <= cutoff <= hi
    assert ax.get_xlim()[0] < 1 and 1 in ax.get_xticks()
    plt.close("all")


def test_a_one_normal_fit_is_drawn_as_one_cluster():
    h = gaussian("one", "ridge.ratio")
    ax = kelvra.plot_tree(h)
    assert len(ax.lines) == 1 and len(ax.get_yticks()) == 0
    assert [t.get_text() for t in ax.get_xticklabels()] == list(h.components)
    assert "one cluster" in ax.get_title()
    plt.close("all")
    with pytest.raises(ValueError, match="at least two components to plot; it has 1"):
        kelvra.plot_tree(kelvra.merge_hierarchy(np.ones((3, 1))))


def bars(ax):
    """The height of each horizontal bar of the drawn tree, and its x."""
    segments = [seg for c in ax.collections for seg in c.get_segments()]
    return sorted((seg[1][1], (seg[1][0] + seg[2][0]) / 2) for seg in segments)


def members(z, s):
    """The components of the cluster that row s of linkage z forms."""
    n = z.shape[0] + 1
    return [i for child in z[s, :2].astype(int)
            for i in ([child] if child < n else members(z, child - n))]


TREES = {
    "running total": lambda: kelvra.merge_hierarchy(FIXTURES["random"](), "cnst", "entr"),
    "negative criteria": lambda: kelvra.merge_hierarchy(FIXTURES["random"](), "cnst", "coda.norm"),
    # the last merge's value is above the one before: it stands at that height
    "gaussian": lambda: gaussian("inverted", "bhat"),
}


@pytest.mark.parametrize("name", list(TREES))
def test_the_tree_stands_each_merge_at_its_height_its_text_over_its_cluster(name):
    h = TREES[name]()
    c = h.merges["criterion"]
    z = h.to_linkage()
    want = {"running total": np.cumsum(c.astype(np.longdouble)).astype(np.float64),
            "negative criteria": np.arange(1.0, h.n_components),
            "gaussian": 1 - np.minimum.accumulate(c)}[name]
    assert np.array_equal(z[:, 2], want)
    ax = kelvra.plot_tree(h)
    drawn = bars(ax)
    assert [y for y, _ in drawn] == sorted(want.tolist())
    # each merge's criterion over the bar of its own cluster
    order = dendrogram(z, no_plot=True)["leaves"]
    leaf_x = {leaf: 5.0 + 10.0 * i for i, leaf in enumerate(order)}
    texts = [(t.xy[1], t.xy[0], t.get_text()) for t in ax.texts]
    assert len(texts) == h.n_components - 1
    for s in range(h.n_components - 1):
        xs = [leaf_x[i] for i in members(z, s)]
        (x,) = [x for y, x, text in texts
                if y == z[s, 2] and text == "%.3g" % c[s] and min(xs) < x < max(xs)]
        assert (z[s, 2], x) in drawn
    on_steps = "on merge steps" in ax.get_title()
    assert on_steps == (name == "negative criteria") == (h.tree_scale() == "step")
    # the right axis: the clusters left at the merges it marks
    right = ax.figure.axes[-1]
    marked = {y: int(t.get_text()) for y, t in zip(right.get_yticks(), right.get_yticklabels())}
    assert marked and all(z[h.n_components - n - 1, 2] == y for y, n in marked.items())
    plt.close("all")
    ax = kelvra.plot_tree(h, height="step")
    assert [y for y, _ in bars(ax)] == list(range(1, h.n_components))
    assert "on merge steps" not in ax.get_title()
    plt.close("all")
    bad = '^`height` must be one of "criterion", "step", not "size".$'
    with pytest.raises(ValueError, match=bad):
        h.to_linkage(height="size")


def thirty_components():
    """A 30-component Gaussian fit of 8 groups: its level of 8 clusters
    holds clusters of many components, named "n comp."."""
    datasets = pytest.importorskip("sklearn.datasets")
    mixture = pytest.importorskip("sklearn.mixture")
    X, _ = datasets.make_blobs(1200, centers=8, cluster_std=1.5, random_state=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a short EM: it may not converge
        gm = mixture.GaussianMixture(30, random_state=0, max_iter=30).fit(X)
    return kelvra.merge_hierarchy(gm.predict_proba(X))


def boxes(texts):
    return [t.get_window_extent() for t in texts if t.get_text() and t.get_visible()]


def apart(extents):
    """No two of the boxes overlap."""
    return not any(a.overlaps(b) for i, a in enumerate(extents) for b in extents[i + 1:])


@pytest.mark.parametrize("top", [8, None])
def test_leaf_names_never_run_together(top):
    h = thirty_components()
    ax = kelvra.plot_tree(h, top=top)
    fig = ax.figure
    fig.canvas.draw()
    leaves = [t.get_text() for t in ax.get_xticklabels()]
    if top is not None:
        # the clusters of the level drawn, all named
        assert sorted(leaves) == sorted(f"{len(c)} comp." if len(c) > 1 else h.components[c[0]]
                                        for c in h.level(top))
        assert any(n.endswith("comp.") for n in leaves)
    assert apart(boxes(ax.get_xticklabels()))
    assert apart(boxes(ax.texts))
    # inside the figure
    inside = fig.bbox
    assert all(b.y0 >= inside.y0 and b.x0 >= inside.x0 and b.x1 <= inside.x1
               for b in boxes(ax.get_xticklabels()))
    plt.close("all")


def test_the_readme_side_by_side_figure_keeps_its_labels_apart():
    h = kelvra.merge_hierarchy(FIXTURES["random"]())
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5), layout="constrained")
    kelvra.plot_tree(h, ax=left)
    kelvra.plot_criterion(h, ax=right)
    fig.canvas.draw()
    labels = [a.yaxis.label for a in fig.axes] + [a.title for a in fig.axes]
    assert len({t.get_text() for t in labels if t.get_text()}) >= 3
    assert apart(boxes([a.yaxis.label for a in fig.axes]))
    tree_right = fig.axes[-1].yaxis.label  # the tree's "clusters left"
    assert tree_right.get_window_extent().x1 <= right.yaxis.label.get_window_extent().x0
    plt.close("all")
