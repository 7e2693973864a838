"""What the plots draw when there are many components."""

import numpy as np
import pytest

import kelvra

mpl = pytest.importorskip("matplotlib")
mpl.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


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
    assert ax.get_ylim()[0] == 190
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
