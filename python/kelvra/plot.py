"""The tree and the criteria of a hierarchy, drawn with matplotlib (imported
only here, when a plot is asked for)."""

import math
import warnings
from typing import Any, Optional, Union

import numpy as np

from ._checks import check_whole
from ._print import methods_text
from .bootstrap import Bootstrap
from .gaussian import CUTOFFS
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
    # a one-normal fit is a common outcome of model selection, so it is drawn
    if h.n_components < 2 and h.criterion is None:
        raise ValueError(
            f"`h` must have at least two components to plot; it has {h.n_components}."
        )


def _axes(ax):
    if ax is None:
        ax = _pyplot().figure(figsize=(7, 4.8), layout="constrained").add_subplot()
    return ax


# Past this count, axes get round ticks.
MOST_TICKS = 25
# The size of the texts at a tree's nodes.
NODE_FONT = 8


def plot_tree(h: Union[Hierarchy, Bootstrap], ax: Any = None, support: Any = None,
              top: Optional[int] = None, height: str = "criterion") -> Any:
    """Draw the hierarchy as a tree, each merge at the height R's
    ``as.hclust()`` gives it (see :meth:`Hierarchy.to_linkage`): the running
    total of the criteria (for a Gaussian criterion, 1 - value) where it
    never goes down, else the merge step. The clusters left after each
    merge are marked on the right, each merge's criterion (or its bootstrap
    support) under its bar.

    The tree stays readable: leaf names are turned where they do not fit
    upright and, where turned ones would touch, only every j-th leaf is
    named; the bars carry their texts only where all fit side by side, and
    with many merges the axes are marked at round steps. ``top=k`` draws
    the last k - 1 merges alone, the k clusters of that level as leaves (a
    component's name, or "n comp." for a cluster of n components).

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
    top : int, optional
        Draw the levels from ``top`` clusters down to one only (2 to K).
    height : {"criterion", "step"}
        The heights of the merges, as for :meth:`Hierarchy.to_linkage`.

    Returns
    -------
    matplotlib Axes
    """
    if isinstance(h, Bootstrap) and support is None:
        h, support = h.hierarchy, h
    h, labels = _node_labels(h, support)
    k = h.n_components
    if k == 1:
        return _one_cluster(h, _axes(ax))
    top = k if top is None else check_whole(top, "top", 2, k)
    scale = h.tree_scale(height)
    _pyplot()
    from scipy.cluster.hierarchy import dendrogram

    ax = _axes(ax)
    full = h.to_linkage(height)
    z, names = _top_linkage(h, full, top)
    first = k - top + 1  # the step of the first merge drawn
    tree = dendrogram(z, ax=ax, labels=names, color_threshold=0, above_threshold_color="0.2")
    _leaf_labels(ax, tree["ivl"])
    steps = np.arange(first, k)
    heights = z[:, 2]
    if scale == "step":
        marked = np.searchsorted(steps, _spaced(steps, MOST_TICKS))
        ax.set_yticks(steps[marked])
        ax.set_ylim(first - 1, k - 0.4)
        ax.set_ylabel("merge step")
    else:
        # from the merge before the first drawn, with room for the last's text
        below = full[first - 2, 2] if first > 1 else 0.0
        ax.set_ylim(below, heights[-1] + 0.08 * max(heights[-1] - below, 1e-9))
        ax.set_ylabel("running total of the criteria" if h.criterion is None
                      else f"1 - {h.criterion}")
        marked = _apart(heights, ax)
    right = ax.twinx()
    right.set_ylim(ax.get_ylim())
    right.set_yticks(heights[marked])
    right.set_yticklabels([str(k - s) for s in steps[marked]])
    right.set_ylabel("clusters left")
    texts = labels[first - 1:]
    # under each bar, clear of the line that rises from it, where every
    # text fits side by side
    if (top - 1) * 1.2 * _extents(ax, texts, NODE_FONT)[:, 0].max() <= _pixels(ax).width:
        for (x, y), text in zip(_nodes(z, tree["leaves"]), texts):
            ax.annotate(text, (x, y), xytext=(0, -3), textcoords="offset points",
                        ha="center", va="top", fontsize=NODE_FONT)
    for side in ("top", "right", "bottom"):
        ax.spines[side].set_visible(False)
        right.spines[side].set_visible(False)
    title = methods_text(h)
    if isinstance(support, Bootstrap):
        title += f": support in {support.built} replicates"
    if height == "criterion" and scale == "step":
        title += ("\non merge steps: the criteria are not all finite and "
                  + ("non-negative" if h.criterion is None else "at most 1"))
    ax.set_title(title)
    return ax


def _pixels(ax):
    return ax.get_window_extent(ax.figure.canvas.get_renderer())


def _extents(ax, texts, size):
    """The width and height in pixels of each text at font size `size`."""
    from matplotlib.font_manager import FontProperties

    renderer = ax.figure.canvas.get_renderer()
    font = FontProperties(size=size)
    return np.array([renderer.get_text_width_height_descent(t, font, ismath=False)[:2]
                     for t in texts])


def _leaf_labels(ax, names):
    """The leaves' names, upright where the widest fits between two leaves;
    else turned, and where turned ones would touch, every j-th."""
    size = _pyplot().rcParams["xtick.labelsize"]
    space = _pixels(ax).width / len(names)
    extents = _extents(ax, names, size)
    if extents[:, 0].max() * 1.2 <= space:
        ax.set_xticklabels(names, rotation=0, fontsize=size)
        return
    every = math.ceil(extents[:, 1].max() * 1.3 / space)
    ax.set_xticklabels(_thinned(names, every), rotation=90, fontsize=size)


def _nodes(z, leaves):
    """Where scipy draws the node of each row of linkage z: above the middle
    of its two children, the leaves 10 apart from 5 in the order `leaves`."""
    n = z.shape[0] + 1
    x = np.empty(2 * n - 1)
    x[np.asarray(leaves)] = 5.0 + 10.0 * np.arange(n)
    for s, row in enumerate(z):
        x[n + s] = (x[int(row[0])] + x[int(row[1])]) / 2
    return list(zip(x[n:].tolist(), z[:, 2].tolist()))


def _apart(heights, ax):
    """The merges to mark on the right axis: from the last down, each at
    least a label's height above the one marked before, so that no two
    labels meet."""
    lo, hi = ax.get_ylim()
    tall = _extents(ax, ["0"], _pyplot().rcParams["ytick.labelsize"])[0, 1]
    line = (hi - lo) * 1.4 * tall / _pixels(ax).height
    keep = []
    for s in range(len(heights) - 1, -1, -1):
        if not keep or heights[keep[-1]] - heights[s] >= line:
            keep.append(s)
    return np.array(keep[::-1], dtype=np.int64)


def _one_cluster(h, ax):
    """A single component: one cluster, a leaf with its name and no merges,
    on no axis (there is no height to measure)."""
    ax.plot([0, 0], [0, 0.6], color="0.2")
    ax.set_xlim(-1, 1)
    ax.set_ylim(0, 1)
    ax.set_xticks([0])
    ax.set_xticklabels([h.components[0]])
    ax.set_yticks([])
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    ax.set_title(methods_text(h) + "\none component: one cluster, no merges")
    return ax


def _top_linkage(h, z, top):
    """The rows of linkage z from `top` clusters down to one, renumbered for
    that level's clusters as leaves, with their names."""
    k = h.n_components
    if top == k:
        return z, list(h.components)
    level = h.level(top)
    names = [h.components[c[0]] if len(c) == 1 else f"{len(c)} comp." for c in level]
    ids, sizes = list(range(top)), [len(c) for c in level]
    rows = []
    for r, at in zip(h.merges[k - top:], z[k - top:, 2]):
        a, b = sorted((int(r["first"]), int(r["second"])))
        size = sizes[a] + sizes[b]
        rows.append([ids[a], ids[b], at, size])
        ids[a], sizes[a] = top + len(rows) - 1, size
        del ids[b], sizes[b]
    return np.array(rows, dtype=np.float64), names


def _thinned(names, j):
    """Every j-th name, the others blank."""
    return [n if i % j == 0 else "" for i, n in enumerate(names)]


def _spaced(values, most):
    """`values` (whole numbers, increasing) when few; else those at round
    steps, the last one always kept."""
    if values.size <= most:
        return values
    from matplotlib.ticker import MaxNLocator

    at = MaxNLocator(nbins=most // 2, integer=True).tick_values(values[0], values[-1])
    kept = [v for v in values if v in set(at.astype(np.int64).tolist())]
    return np.array(sorted(set(kept) | {int(values[-1])}))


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

    For a Gaussian criterion the criterion's cutoff is drawn across, and the
    k marked is :meth:`Hierarchy.suggest_k`'s for the cutoff rule: that of
    the first merge below the cutoff, on the same axis (1 when none is).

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
    gaussian = h.criterion is not None
    shown = np.isfinite(m["criterion"])
    if not shown.any() and not gaussian:
        raise ValueError("`h` has no finite merge criterion to plot.")
    ax = _axes(ax)
    ax.plot(m["clusters"][shown], m["criterion"][shown], "o-", color="0.2", markersize=5)
    # the cutoff rule can keep a single cluster, so a Gaussian axis starts at 1
    ks = np.arange(1, h.n_components + 1) if gaussian else np.sort(m["clusters"])
    ax.set_xticks(_spaced(ks, MOST_TICKS))
    ax.set_xlim(ks.min() - 0.5, ks.max() + 0.5)
    ax.set_xlabel("clusters k before the merge")
    ax.set_ylabel("criterion of the merge")
    cutoff = CUTOFFS.get(h.criterion) if gaussian else None
    if cutoff is not None:
        ax.axhline(cutoff, linestyle=":", color="0.45", linewidth=1)
        ax.annotate(f"dotted: the cutoff {cutoff:g}", (1, cutoff),
                    xycoords=("axes fraction", "data"), xytext=(0, 3),
                    textcoords="offset points", ha="right", fontsize=8)
        values = [0.0, 1.0, *m["criterion"][shown]]
        ax.set_ylim(min(values) - 0.04, max(values) + 0.04)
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
