"""The Hierarchy: a mixture's merges, its levels and what they give."""

from __future__ import annotations

import functools
from typing import Any, List, Optional

import numpy as np

from . import _engine
from ._checks import (
    check_choice,
    check_k,
    check_progress,
    check_whole,
    describe,
    quoted,
)
from ._dip import suggest_by_dip
from ._sparse import is_sparse, joined_counts_sparse, merged_sparse, most_probable_sparse
from ._predictive import suggest_by_prediction
from ._posterior import as_posterior, posterior_of_mixture
from ._suggest import cutoff_for, suggest_by_cutoff, suggest_k
from .zeros import zero_remedy

# the rules that test a Gaussian hierarchy's observations, by name; each is
# f(h, cutoff=, data=, M=, random_state=)
TESTED_RULES = {"dip": functools.partial(suggest_by_dip, rule="dip"),
                "dip.tantrum": functools.partial(suggest_by_dip, rule="dip.tantrum"),
                "predictive": suggest_by_prediction}

MERGE_DTYPE = np.dtype(
    [
        ("step", np.int64),
        ("clusters", np.int64),
        ("first", np.int64),
        ("second", np.int64),
        ("criterion", np.float64),
    ]
)


class Hierarchy:
    """The merges of a mixture's components, from K clusters down to one.

    Made by :func:`merge_hierarchy`. Positions and cluster numbers are
    0-based: cluster j of a level is the j-th in the order of its first
    component, as the R package numbers them (less one).

    Attributes
    ----------
    merges : numpy structured array
        One row per merge: ``step`` (1 to K-1), ``clusters`` (the number of
        clusters before the merge), ``first`` and ``second`` (the positions,
        0-based, of the two clusters joined at that level, in the order in
        which the criterion was taken) and ``criterion`` (NaN when no pair of
        the last two clusters is comparable).
    n_components, n_observations : int
        ``n_observations`` is None for a Gaussian hierarchy without a
        posterior.
    weight, score, merge : str
        ``weight`` and ``score`` are None for a Gaussian hierarchy.
    criterion : str or None
        The Gaussian criterion (``"bhat"``, ``"ridge.ratio"``) that chose
        the merges, or None.
    gaussian : dict or None
        A Gaussian hierarchy's components: ``weights`` (K,), ``means``
        (K, d) and ``covariances`` (K, d, d), every covariance full.
    merged : str or None
        A Gaussian hierarchy's rule for joined clusters, ``"moments"`` or
        ``"data"``; None for a posterior hierarchy.
    components : list of str
        Component names: a data frame's columns, else "0" to "K-1".
    posterior : numpy.ndarray or None
        The posterior the hierarchy was built from: its own read-only copy,
        or the caller's array under ``copy=False``; for a Gaussian hierarchy
        the fit's posterior of ``X``, None without ``X``.
    fit : the fitted mixture, or None
    data : array-like or None
        The observations ``X`` given with a fitted mixture (the caller's
        object, not a copy), which :func:`kelvra.bootstrap_hierarchy`
        resamples to refit the mixture; None otherwise.
    log_posterior : numpy.ndarray or None
        The log posterior the log-ratio scores read (see ``log_posterior``
        of :func:`merge_hierarchy`), whose rows
        :func:`kelvra.bootstrap_hierarchy` resamples; None when none.
    log_path : bool
        Whether they read one; the printed hierarchy says so.
    weights : numpy.ndarray or None
        The observation weights (read-only), None when none.
    left_out : list of str
        The components left out for a posterior mass below ``min_mass``
        (see :func:`merge_hierarchy`), by name; empty when none was.
    kept_columns : numpy.ndarray or None
        Where some were left out, the 0-based positions of the kept
        components among all; ``components``, ``posterior`` and the levels
        hold the kept ones alone. :meth:`predict` takes the posterior of
        every component, too, and drops those left out.
    min_mass : float
        The ``min_mass`` the components were left out by, where some were.
    """

    def __init__(self, posterior, a, b, value, weight, score, merge, components, fit,
                 criterion=None, gaussian=None):
        k = len(components)
        # the core's table: a level without a comparable pair is joined at
        # 0 and 1 all the same, its criterion NaN
        m = np.zeros(len(a), dtype=MERGE_DTYPE)
        levels = _engine.merge_table(a, b, value, k, *(m[f] for f in MERGE_DTYPE.names))
        m.flags.writeable = False
        self.merges = m
        self.posterior = posterior
        self.n_observations = None if posterior is None else posterior.shape[0]
        self.n_components = k
        self.weight, self.score, self.merge = weight, score, merge
        self.criterion, self.gaussian = criterion, gaussian
        self.components = list(components)
        self.fit = fit
        self.data = None
        self.log_posterior = None
        self.weights = None
        # whether kelvra computed that log posterior from the fit's parameters
        self.log_from_fit = False
        # how a Gaussian hierarchy forms its joined clusters: "moments" or "data"
        self.merged = None if criterion is None else "moments"
        # the components left out for a posterior mass below min_mass, by name
        self.left_out = []
        self.kept_columns = None
        self.min_mass = 1.0
        # levels[c]: the partition into c clusters
        self._levels = [None] + levels[::-1]

    def _check_k(self, k):
        return check_k(k, self.n_components)

    def _k_or_suggested(self, k, axis="clusters"):
        """k, checked; by default suggest_k() on `axis`, which must have an answer."""
        if k is not None:
            return self._check_k(k)
        suggested = self.suggest_k(axis=axis)
        if suggested is None:
            raise ValueError(
                "`k` must be given: suggest_k(), its default, suggests no number of clusters "
                "for this hierarchy (a merge criterion is not finite before three levels)."
            )
        return self._check_k(suggested)

    def level(self, k: int) -> List[List[int]]:
        """The partition into k clusters: a list of k lists of component
        positions (increasing), ordered by their first component."""
        return [list(c) for c in self._levels[self._check_k(k)]]

    def cut(self, k: Optional[int] = None, axis: str = "clusters") -> np.ndarray:
        """The cluster (0 to k-1) of every component at k clusters; ``k``
        defaults to :meth:`suggest_k` on ``axis``."""
        m = self.merges
        k = self._k_or_suggested(k, axis)
        return _engine.cut(m["first"], m["second"], self.n_components, k)

    def merged_posterior(self, k: int) -> np.ndarray:
        """The N x k posterior of the clusters at k clusters: column j is the
        sum of the posterior columns of cluster j's components, joined in
        the order of the merges."""
        return self._merged(self._kept_posterior(), self._check_k(k))

    def _kept_posterior(self):
        if self.posterior is None:
            raise ValueError(
                "the hierarchy must keep a posterior matrix; it was made from Gaussian "
                "parameters without one (merge a fitted mixture with `X=` to keep one)."
            )
        return self.posterior

    def classify(self, k: Optional[int] = None, axis: str = "clusters",
                 by: str = "clusters") -> np.ndarray:
        """The most probable cluster (0 to k-1, the first of equal ones) of
        every observation at k clusters; ``k`` defaults to :meth:`suggest_k`
        on ``axis``. ``by="components"`` gives instead the cluster of each
        observation's most probable component (the fit's own classification
        carried through the merges, as fpc's ``mergenormals()`` classifies)."""
        check_choice(by, ("clusters", "components"), "by")
        k = self._k_or_suggested(k, axis)
        return self._classes(self._kept_posterior(), k, by)

    def _classes(self, p, k, by):
        """The cluster at k clusters of each row of `p`, a posterior of the
        components: its most probable cluster, or by components the cluster
        of its most probable component."""
        if by == "clusters":
            return self._most_probable(self._merged(p, k))
        return self.cut(k)[self._most_probable(self._merged(p, self.n_components))]

    @staticmethod
    def _most_probable(merged):
        if is_sparse(merged):
            return most_probable_sparse(merged)
        return _engine.classify(merged)

    def _merged(self, p, k):
        m = self.merges
        if is_sparse(p):
            return merged_sparse(p, m["first"], m["second"], k)
        return _engine.merged_posterior(p, m["first"], m["second"], k)

    def joined_counts(self):
        """The observations each merge joins: for merge s, those whose most
        probable cluster at the level before it (as :meth:`classify` gives
        it) is one of the two it joins; an int64 array, one per merge."""
        if self.posterior is None:
            raise ValueError(
                "`axis=\"merged\"` counts observations: the hierarchy must keep a posterior "
                "matrix; it was made from Gaussian parameters without one (merge a fitted "
                "mixture with `X=` to keep one)."
            )
        if self.weights is not None:
            raise ValueError(
                "`axis=\"merged\"` counts observations one by one: it is not defined for a "
                "hierarchy built with `weights`; use `axis=\"clusters\"`."
            )
        m = self.merges
        if is_sparse(self.posterior):
            return joined_counts_sparse(self.posterior, m["first"], m["second"])
        return _engine.joined_counts(self.posterior, m["first"], m["second"])

    def suggest_k(self, rule: Optional[str] = None, cutoff: Optional[float] = None,
                  axis: str = "clusters", *, data: Any = None, M: Optional[int] = None,
                  random_state: Any = None, n_jobs: Optional[int] = None,
                  progress: Optional[bool] = None) -> Optional[int]:
        """A number of clusters, by the rules of the R package's
        ``suggest_k()``.

        ``rule="elbow"`` (the default without a Gaussian criterion): the
        break point of the best continuous two-segment linear fit to the
        running total of the merge criteria; K itself for K below 3. None,
        with a warning, when no number can be suggested. With
        ``axis="merged"`` the line is fitted against the cumulative count
        of observations merged (see :meth:`joined_counts`), the normalised
        axis of Baudry et al. (2010), in place of the number of clusters.

        ``rule="cutoff"`` (the default for a Gaussian criterion): Hennig's
        rule, merging stops where the next merge's criterion falls below
        ``cutoff`` (or is NaN), and the number of clusters before that
        merge is returned (1 when none falls below it). ``cutoff`` defaults
        to fpc's 0.1 for ``"bhat"``, 0.2 for ``"ridge.ratio"``, 0 for
        ``"ridge.uni"`` and 0.025 for ``"demp"``; for a
        hierarchy of weight and score it must be given.

        ``rule="dip"`` and ``rule="dip.tantrum"``, for a hierarchy of
        ``criterion="ridge.ratio"``: after fpc's ``"dipuni"`` and
        ``"diptantrum"`` (Hennig 2010; fpc's ``"dipuni"`` draws Tantrum's
        p-value too, as ``"dip.tantrum"``), merging stops before the first
        merge whose observations fail Hartigan's dip test of unimodality,
        its p-value below ``cutoff`` (by default 0.05), and the number of
        clusters before that merge is returned (1 when none fails). A
        merge's observations are those most probable under the components
        of its two clusters (the first of equal ones), ``data`` (by
        default the ``X`` the hierarchy was built with) classified by the
        hierarchy's posterior, or by its fit's of ``data`` when it keeps
        none; they are tested on their first discriminant coordinate
        (fpc's ``discrcoord()``). A cluster that claims fewer than two of
        them is joined untested. ``"dip"`` takes the p-value from the
        uniform, as diptest's ``dip.test()`` does from its table, the
        R package's p-values to rounding. ``"dip.tantrum"`` takes Tantrum,
        Murua and Stuetzle's (2003): the share of ``M`` (by default 100)
        samples from the values' kernel density estimate, smoothed until it
        has one mode, whose dip is at least theirs. The estimate is
        evaluated exactly where R's ``density()`` bins the sample, and the
        draws come from ``numpy.random.default_rng(random_state)``, so one
        ``random_state`` gives the same result but not R's.
        ``rule="predictive"``: Hennig's prediction strength, as fpc's
        ``mergenormals(method="predictive")`` (which follows ``"demp"``)
        and the R package's ``suggest_k(rule = "predictive")``, for a
        hierarchy of any Gaussian criterion built from a fitted
        scikit-learn ``GaussianMixture`` whose observations are at hand
        (``data``, else the ``X`` it was built with). The observations are
        halved at random ``M`` times (50; the first N // 2 rows of
        ``numpy.random.default_rng(random_state).permutation(N)`` and the
        rest). Each half is refitted by a fresh ``GaussianMixture`` of the
        fit's ``n_components``, ``covariance_type``, ``tol``, ``reg_covar``
        and ``max_iter``, EM started from the M-step of the half's rows of
        the fit's posterior, and merged by the same criterion and
        ``merged`` rule. The prediction strength of k clusters is, for each
        half, the least over its clusters at level k (an observation's
        cluster is that of its most probable component) of the share of
        pairs of the cluster's observations that the other half's
        hierarchy at level k (its most probable merged cluster under the
        other refit) also puts together; it is averaged over the two halves
        and the halvings. The suggestion is the most clusters whose
        strength exceeds ``cutoff`` (0.75), 1 when none does. A halving
        whose refit fails or does not converge is left out, with one
        warning; when all fail, a ValueError. The same ``random_state`` (a
        seed, SeedSequence or Generator) gives the same result. fpc refits
        each half afresh for every k, choosing the model by BIC; here each
        half is refitted once, by the fit's own model. The halvings are
        drawn here, in turn, and their refits run on ``n_jobs`` joblib
        workers, as :func:`kelvra.bootstrap_hierarchy` takes ``n_jobs``
        (None the active backend's default, -1 every CPU allowed; at most
        one per halving and per CPU); a refit draws nothing at random, so
        the result is the same for every ``n_jobs`` and backend.
        ``progress`` is a bar of the halvings refitted, as for
        :func:`kelvra.bootstrap_hierarchy`'s replicates (``False`` never,
        ``None`` after 2 s on a terminal, ``True`` at once); the other
        rules are quick and show none.

        ``data``, ``M`` and ``random_state`` are for the rules that test
        the observations (``"dip"``, ``"dip.tantrum"``
        and ``"predictive"``), ``n_jobs`` for ``"predictive"``; ``axis`` is
        for the elbow rule alone.
        """
        if rule is None:
            rule = "elbow" if self.criterion is None else "cutoff"
        rule = check_choice(rule, ("elbow", "cutoff") + tuple(TESTED_RULES), "rule")
        axis = check_choice(axis, ("clusters", "merged"), "axis")
        if rule not in TESTED_RULES and not (data is None and M is None and random_state is None):
            raise ValueError(
                f"`data`, `M` and `random_state` go with the rules that test the observations "
                f"({quoted(TESTED_RULES)}); the {rule} rule takes none of them."
            )
        progress = check_progress(progress)
        if rule != "predictive" and n_jobs is not None:
            raise ValueError(
                f"`n_jobs` goes with `rule=\"predictive\"`, whose refits it runs on workers; "
                f"the {rule} rule takes none, not {describe(n_jobs)}."
            )
        if rule == "elbow":
            return self._suggest_by_elbow(axis)
        if axis == "merged":
            stops = "criterion" if rule == "cutoff" else "test"
            raise ValueError(
                f"`axis=\"merged\"` is for the elbow rule; the {rule} rule stops at a "
                f"merge's {stops}, on no axis."
            )
        if rule == "cutoff":
            return suggest_by_cutoff(self.merges, cutoff_for(cutoff, self.criterion))
        if rule == "predictive":
            return suggest_by_prediction(self, cutoff, data, M, random_state, n_jobs, progress)
        return TESTED_RULES[rule](self, cutoff=cutoff, data=data, M=M,
                                  random_state=random_state)

    def _suggest_by_elbow(self, axis):
        criterion = self.merges["criterion"]
        joined = self.joined_counts() if axis == "merged" else None
        # the zeros are counted only for the warning of a criterion not finite
        finite = np.isfinite(criterion).all()
        # the log path's criteria owe nothing to the zeros of the posterior
        remedy = ("" if finite or self.score is None or self.log_path
                  else zero_remedy(self.posterior, self.score, self.fit))
        return suggest_k(criterion, self.n_components, remedy, joined)

    def predict_proba(self, X_new: Any = None, *, posterior: Any = None,
                      k: Optional[int] = None, axis: str = "clusters") -> np.ndarray:
        """The posterior of each cluster at k clusters for new observations.

        Give either ``X_new``, new observations that the fitted mixture the
        hierarchy was built from turns into posterior probabilities, or
        ``posterior``, an N' x K posterior of the same components. ``k``
        defaults to :meth:`suggest_k` on ``axis``. Returns an N' x k array.
        """
        k = self._k_or_suggested(k, axis)
        return self._merged(self._new_posterior(X_new, posterior), k)

    def predict(self, X_new: Any = None, *, posterior: Any = None,
                k: Optional[int] = None, axis: str = "clusters",
                by: str = "clusters") -> np.ndarray:
        """The cluster (0 to k-1) of each new observation, as
        :meth:`classify` chooses it, ``by`` as there; other arguments as for
        :meth:`predict_proba`."""
        check_choice(by, ("clusters", "components"), "by")
        k = self._k_or_suggested(k, axis)
        return self._classes(self._new_posterior(X_new, posterior), k, by)

    def _new_posterior(self, X_new, posterior):
        if (X_new is None) == (posterior is None):
            both = "not both" if posterior is not None else "but neither is"
            raise ValueError(f"Exactly one of `X_new` and `posterior` must be given, {both}.")
        if posterior is None:
            if self.fit is None:
                made = "a posterior matrix" if self.criterion is None else "Gaussian parameters"
                raise ValueError(
                    f"`X_new` needs the fitted mixture, but the hierarchy was made from {made} "
                    "and keeps none; give the new observations' posterior probabilities as "
                    "`posterior` instead."
                )
            arg = "fit.predict_proba(X_new)"
            posterior = posterior_of_mixture(self.fit, X_new, "X_new")
        else:
            arg = "posterior"
        shape = np.shape(posterior)
        every = self.n_components + len(self.left_out)
        if len(shape) == 2 and shape[1] not in (self.n_components, every):
            also = f" or one per component of the mixture ({every})" if self.left_out else ""
            raise ValueError(
                f"`{arg}` must have one column per component ({self.n_components}){also}, "
                f"not {shape[1]}."
            )
        p, _ = as_posterior(posterior, arg)
        if self.left_out and p.shape[1] == every:
            # checked whole; the left-out columns go
            p = np.asfortranarray(p[:, self.kept_columns])
        return p

    def to_linkage(self, height: str = "criterion") -> np.ndarray:
        """The hierarchy as a scipy linkage matrix.

        Row s joins the clusters formed as scipy numbers them (components
        0 to K-1, the cluster of merge s as K + s) at the height R's
        ``as.hclust()`` gives it. With ``height="criterion"`` that is the
        running total of the criteria up to merge s (for a Gaussian
        criterion, 1 minus the smallest value so far), where those heights
        never go down: every criterion finite, and not negative (a Gaussian
        one not above 1). Otherwise, and with ``height="step"``, it is the
        step number s + 1. :meth:`tree_scale` says which.
        ``scipy.cluster.hierarchy.fcluster(Z, k, "maxclust")`` gives the
        partition of :meth:`cut` (numbered its own way) wherever the merge
        that leaves k clusters stands below the next one (a cut fits
        between them); scipy before 1.15 gives no more than K - 2 clusters
        that way, whatever the tree (its search never cuts below the first
        merge).
        """
        k = self.n_components
        if k < 2:
            raise ValueError(f"the hierarchy must have at least two components to form a tree; it has {k}.")
        return _linkage(self.merges, k, _tree_heights(self, height))

    def tree_scale(self, height: str = "criterion") -> str:
        """The scale of :meth:`to_linkage`'s heights for ``height``:
        "criterion" or "step" (R's ``height.scale``)."""
        return _tree_scale(self, height)

    @property
    def log_path(self) -> bool:
        return self.log_posterior is not None

    def summary(self, digits: int = 4) -> str:
        """The text of the merges with more, as the R package's ``summary()``
        prints it: the range of the finite criteria, the :meth:`suggest_k`
        suggestion and, at that k, each cluster (0 to k-1) with its
        components and its size (the observations :meth:`classify` puts in
        it; left out for Gaussian parameters without a posterior). Criteria
        to ``digits`` significant digits."""
        from ._print import summary_text

        return summary_text(self, check_whole(digits, "digits", 1, 22))

    def __repr__(self) -> str:
        from ._print import hierarchy_text

        return hierarchy_text(self)


def _tree_scale(h, height):
    """The scale of the tree's heights, "criterion" or "step": the
    criterion's where its running total (for a Gaussian criterion, 1 -
    value) never goes down, else the merge step, as R's ``as.hclust()``."""
    check_choice(height, ("criterion", "step"), "height")
    c = h.merges["criterion"]
    rising = (c >= 0).all() if h.criterion is None else (c <= 1).all()
    return "criterion" if height == "criterion" and np.isfinite(c).all() and rising else "step"


def _tree_heights(h, height):
    """The height of each merge on the scale of :func:`_tree_scale`, the bits
    of R's ``as.hclust()``: R's cumsum() adds in long double."""
    c = h.merges["criterion"]
    if _tree_scale(h, height) == "step":
        return np.arange(1, c.size + 1, dtype=np.float64)
    if h.criterion is None:
        return np.cumsum(c.astype(np.longdouble)).astype(np.float64)
    return 1 - np.minimum.accumulate(c)


def _linkage(merges, k, heights):
    z = np.zeros((k - 1, 4))
    ids = list(range(k))
    sizes = [1] * k
    for s, m in enumerate(merges):
        lo, hi = sorted((int(m["first"]), int(m["second"])))
        size = sizes[lo] + sizes[hi]
        z[s] = (ids[lo], ids[hi], heights[s], size)
        ids[lo], sizes[lo] = k + s, size
        del ids[hi], sizes[hi]
    return z


# the name pickles and reprs have always given it; kelvra.hierarchy holds it
Hierarchy.__module__ = "kelvra.hierarchy"
