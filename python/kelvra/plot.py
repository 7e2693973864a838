"""The tree and the criteria of a hierarchy, drawn with matplotlib (imported
only here, when a plot is asked for)."""

import math
import warnings
from typing import Any, Union

import numpy as np

from ._print import methods_text
from .bootstrap import Bootstrap
from .hierarchy import Hierarchy


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError(
            "kelvra's plots need matplotlib; install it (Debian: python3-matplotlib)."
        ) from e
    return plt


def _check(h):
    if not isinstance(h, Hierarchy):
        raise TypeError(
            f"`h` must be a Hierarchy made by merge_hierarchy(), not an object of type "
            f"{type(h).__name__}."
        )
    if h.n_components < 2:
        raise ValueError(
            f"`h` must have at least two components to plot; it has {h.n_components}."
        )


def _axes(ax):
    if ax is None:
        ax = _pyplot().figure(figsize=(7, 4.8)).add_subplot()
    return ax


def plot_tree(h: Union[Hierarchy, Bootstrap], ax: Any = None, support: Any = None) -> Any:
    """Draw the hierarchy as a tree: merge steps up the left axis, the
    clusters left after each step on the right, each merge's criterion
    (or its bootstrap support) above its node.

    Parameters
    ----------
    h : Hierarchy or Bootstrap
        A :class:`~kelvra.Bootstrap` draws its hierarchy with its support.
    ax : matplotlib Axes, optional
        Where to draw; a new figure when None.
    support : Bootstrap or array-like, optional
        The support of each merge (one value per merge, in [0, 1]), from
        :func:`kelvra.bootstrap_hierarchy`, written at the nodes in place of
        the criteria.

    Returns
    -------
    matplotlib Axes
    """
    if isinstance(h, Bootstrap) and support is None:
        h, support = h.hierarchy, h
    h, labels = _node_labels(h, support)
    _pyplot()
    from scipy.cluster.hierarchy import dendrogram

    ax = _axes(ax)
    k = h.n_components
    z = h.to_linkage()
    tree = dendrogram(z, ax=ax, labels=h.components, color_threshold=0,
                      above_threshold_color="0.2", leaf_rotation=0 if k <= 12 else 90)
    steps = np.arange(1, k)
    ax.set_yticks(steps)
    ax.set_ylabel("merge step")
    ax.set_ylim(0, k - 0.4)
    right = ax.twinx()
    right.set_ylim(ax.get_ylim())
    right.set_yticks(steps)
    right.set_yticklabels([str(k - s) for s in steps])
    right.set_ylabel("clusters left")
    # each merge's node: scipy's drawing order is not the merge order, so the
    # node of a row is found by its height (the step)
    for xs, ys in zip(tree["icoord"], tree["dcoord"]):
        step = int(round(ys[1]))
        ax.annotate(labels[step - 1], ((xs[1] + xs[2]) / 2, ys[1]), xytext=(0, 3),
                    textcoords="offset points", ha="center", va="bottom", fontsize=8)
    for side in ("top", "right", "bottom"):
        ax.spines[side].set_visible(False)
        right.spines[side].set_visible(False)
    title = methods_text(h)
    if isinstance(support, Bootstrap):
        title += f": support in {support.built} replicates"
    ax.set_title(title)
    return ax


def _node_labels(h, support):
    """(h, the text at each merge's node): its criterion, or its support."""
    _check(h)
    if support is None:
        return h, ["NA" if math.isnan(c) else "%.3g" % c for c in h.merges["criterion"]]
    if isinstance(support, Bootstrap):
        if support.hierarchy is not h:
            raise ValueError("`support` must be the bootstrap of `h`, not of another hierarchy.")
        if support.built == 0:
            raise ValueError("`support` has no replicate built, so no support to plot.")
        support = support.support
    s = np.asarray(support, dtype=np.float64)
    if s.shape != (h.n_components - 1,) or not ((s >= 0) & (s <= 1)).all():
        raise ValueError(
            f"`support` must hold one value in [0, 1] per merge of `h` ({h.n_components - 1})."
        )
    return h, ["%.2f" % v for v in s]


def plot_criterion(h: Hierarchy, ax: Any = None) -> Any:
    """Draw the criterion of each merge against the number of clusters before
    it, with the suggested number of clusters marked.

    Parameters
    ----------
    h : Hierarchy
    ax : matplotlib Axes, optional
        Where to draw; a new figure when None.

    Returns
    -------
    matplotlib Axes
    """
    _check(h)
    _pyplot()
    m = h.merges
    shown = np.isfinite(m["criterion"])
    if not shown.any():
        raise ValueError("`h` has no finite merge criterion to plot.")
    ax = _axes(ax)
    ax.plot(m["clusters"][shown], m["criterion"][shown], "o-", color="0.2", markersize=5)
    ax.set_xticks(m["clusters"])
    ax.set_xlim(m["clusters"].min() - 0.5, m["clusters"].max() + 0.5)
    ax.set_xlabel("clusters before the merge")
    ax.set_ylabel("criterion of the merge")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        k = h.suggest_k()
    if k is not None:
        ax.axvline(k, linestyle="--", color="0.45", linewidth=1)
        ax.annotate(f"suggested k = {k}", (k, 1), xycoords=("data", "axes fraction"),
                    xytext=(0, 3), textcoords="offset points", ha="center", fontsize=8)
    ax.set_title(methods_text(h), pad=16)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    return ax
