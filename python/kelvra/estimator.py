"""MergedMixture: a scikit-learn clusterer that fits a mixture and merges
its components into clusters."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from ._checks import check_whole
from .hierarchy import Hierarchy, merge_hierarchy

try:
    from sklearn.base import BaseEstimator, ClusterMixin, clone
    from sklearn.utils.validation import check_is_fitted
except ImportError as e:  # pragma: no cover - scikit-learn is a declared extra
    raise ImportError(
        "kelvra.MergedMixture needs scikit-learn; install it (Debian: python3-sklearn)."
    ) from e

DEFAULT_COMPONENTS = 10


class MergedMixture(ClusterMixin, BaseEstimator):
    """A clusterer that fits a mixture with many components and merges them.

    ``fit(X)`` fits a clone of ``mixture`` to X, builds the hierarchy of its
    components with :func:`kelvra.merge_hierarchy` (by ``weight``, ``score``
    and ``merge``, or by the Gaussian ``criterion``) and cuts it at
    ``n_clusters`` clusters. Each observation's cluster is the most probable
    one of the merged posterior.

    Parameters
    ----------
    mixture : scikit-learn mixture, optional
        An unfitted (or fitted: it is cloned) ``GaussianMixture``,
        ``BayesianGaussianMixture`` or any estimator with ``fit``,
        ``predict_proba`` and ``n_components``. By default
        ``GaussianMixture(n_components=10)``. Give it a ``random_state`` for
        fits that repeat.
    n_clusters : int, optional
        The number of clusters, 1 to the mixture's number of components. By
        default the hierarchy's :meth:`~kelvra.Hierarchy.suggest_k`, or the
        number of components where that suggests none (a merge criterion
        that is not finite early on).
    weight, score, merge : str
        As for :func:`kelvra.merge_hierarchy`.
    criterion : {None, "bhat", "ridge.ratio", "ridge.uni", "demp"}
        A Gaussian criterion, for a Gaussian mixture, in place of ``weight``,
        ``score`` and ``merge`` (which then stay at their defaults).
    threads : int, optional
        Threads for the engine; by default :func:`kelvra.threads`.

    Attributes
    ----------
    mixture_ : the fitted clone of ``mixture``
    hierarchy_ : kelvra.Hierarchy
        The merges of the fitted mixture's components, with the posterior
        of the training data.
    n_clusters_ : int
        The number of clusters the hierarchy is cut at.
    labels_ : numpy.ndarray of int64
        The cluster (0 to ``n_clusters_ - 1``) of each training observation.
    n_features_in_ : int
    feature_names_in_ : numpy.ndarray
        The columns of a data frame given to ``fit``; absent otherwise.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from sklearn.mixture import GaussianMixture
    >>> X = load_iris().data
    >>> m = MergedMixture(GaussianMixture(6, random_state=1), criterion="bhat").fit(X)
    >>> m.labels_.shape
    (150,)
    """

    def __init__(self, mixture: Any = None, n_clusters: Optional[int] = None,
                 weight: str = "cnst", score: str = "entr", merge: str = "sum",
                 criterion: Optional[str] = None, threads: Optional[int] = None):
        self.mixture = mixture
        self.n_clusters = n_clusters
        self.weight = weight
        self.score = score
        self.merge = merge
        self.criterion = criterion
        self.threads = threads

    def _more_tags(self):
        # `score` is the name kelvra gives the pair score everywhere, as the
        # R package does; scikit-learn's checks take any attribute `score` for
        # the method score(X, y), which a clusterer need not have.
        why = ("the parameter `score` (the pair score) shadows scikit-learn's score(X, y) "
               "method, which a clusterer need not have")
        return {"_xfail_checks": {"check_fit_score_takes_y": why,
                                  "check_pipeline_consistency": why}}

    def _new_mixture(self):
        if self.mixture is None:
            from sklearn.mixture import GaussianMixture

            return GaussianMixture(n_components=DEFAULT_COMPONENTS)
        return clone(self.mixture)

    def fit(self, X, y=None) -> "MergedMixture":
        """Fit the mixture to X, merge its components and label X.

        ``y`` is ignored. Returns the estimator."""
        X = self._validate_data(X, dtype=[np.float64, np.float32])
        mixture = self._new_mixture()
        # a wrong n_clusters is told before the mixture is fitted, not after
        n_clusters = _clusters(self.n_clusters, getattr(mixture, "n_components", None))
        mixture.fit(X)
        if self.criterion is None:
            h = merge_hierarchy(mixture, self.weight, self.score, self.merge,
                                threads=self.threads, X=X)
        else:
            h = merge_hierarchy(mixture, self.weight, self.score, self.merge,
                                threads=self.threads, X=X, criterion=self.criterion)
        self.mixture_ = mixture
        self.hierarchy_ = h
        self.n_clusters_ = _suggested(h) if n_clusters is None else n_clusters
        self.labels_ = h.classify(self.n_clusters_)
        return self

    def predict_proba(self, X) -> np.ndarray:
        """The merged posterior of X: an N x ``n_clusters_`` array, column j
        the summed posterior of cluster j's components."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=[np.float64, np.float32], reset=False)
        return self.hierarchy_.predict_proba(X, k=self.n_clusters_)

    def predict(self, X) -> np.ndarray:
        """The most probable cluster (0 to ``n_clusters_ - 1``, the first of
        equal ones) of each observation of X."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=[np.float64, np.float32], reset=False)
        return self.hierarchy_.predict(X, k=self.n_clusters_)

    def fit_predict(self, X, y=None) -> np.ndarray:
        """Fit to X and return ``labels_``."""
        return self.fit(X).labels_


def _clusters(n_clusters, k):
    """The checked n_clusters (None for the suggestion), at most k."""
    if n_clusters is None:
        return None
    if isinstance(k, int) and k >= 1:
        return check_whole(n_clusters, "n_clusters", 1, k)
    return check_whole(n_clusters, "n_clusters", 1)


def _suggested(h: Hierarchy) -> int:
    """The hierarchy's suggested k, or K where it suggests none."""
    suggested = h.suggest_k()
    return h.n_components if suggested is None else int(suggested)
