"""MergedMixture: a scikit-learn clusterer that fits a mixture and merges
its components into clusters."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from ._checks import SCORES, WEIGHTS, check_choice, check_whole
from .gaussian import check_criterion
from .hierarchy import Hierarchy, merge_hierarchy

try:
    from sklearn.base import BaseEstimator, ClusterMixin, clone
    from sklearn.utils.metaestimators import available_if
    from sklearn.utils.validation import check_is_fitted
except ImportError as e:  # pragma: no cover - scikit-learn is a declared extra
    raise ImportError(
        "kelvra.MergedMixture needs scikit-learn; install it (Debian: python3-sklearn)."
    ) from e

DEFAULT_COMPONENTS = 10


def _mixture_scores(estimator):
    # score() is there when the mixture has one; the default mixture has
    return estimator.mixture is None or hasattr(estimator.mixture, "score")


class MergedMixture(ClusterMixin, BaseEstimator):
    """A clusterer that fits a mixture with many components and merges them.

    ``fit(X)`` fits a clone of ``mixture`` to X, builds the hierarchy of its
    components with :func:`kelvra.merge_hierarchy` (by ``weighting``,
    ``pair_score`` and ``merge``, or by the Gaussian ``criterion``) and cuts
    it at ``n_clusters`` clusters. Each observation's cluster is the most
    probable one of the merged posterior.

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
    weighting, pair_score, merge : str
        The ``weight``, ``score`` and ``merge`` of
        :func:`kelvra.merge_hierarchy` (named apart from the estimator's
        method ``score()``).
    criterion : {None, "bhat", "ridge.ratio", "ridge.uni", "demp"}
        A Gaussian criterion, for a Gaussian mixture, in place of
        ``weighting``, ``pair_score`` and ``merge`` (which then stay at their
        defaults).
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

    def __init__(self, mixture: Any = None, n_clusters: Optional[int] = None, *,
                 weighting: str = "cnst", pair_score: str = "entr", merge: str = "sum",
                 criterion: Optional[str] = None, threads: Optional[int] = None):
        self.mixture = mixture
        self.n_clusters = n_clusters
        self.weighting = weighting
        self.pair_score = pair_score
        self.merge = merge
        self.criterion = criterion
        self.threads = threads

    def _methods(self):
        """merge_hierarchy()'s methods, checked under the estimator's names."""
        weight = check_choice(self.weighting, WEIGHTS, "weighting")
        score = check_choice(self.pair_score, SCORES, "pair_score")
        merge = check_choice(self.merge, ("sum", "product"), "merge")
        if self.criterion is None:
            return {"weight": weight, "score": score, "merge": merge}
        if (weight, score, merge) != ("cnst", "entr", "sum"):
            raise ValueError(
                "`criterion` takes the place of `weighting`, `pair_score` and `merge`; give "
                "either `criterion` or those, not both."
            )
        return {"criterion": check_criterion(self.criterion)}

    def _new_mixture(self):
        if self.mixture is None:
            from sklearn.mixture import GaussianMixture

            return GaussianMixture(n_components=DEFAULT_COMPONENTS)
        return clone(self.mixture)

    def fit(self, X, y=None) -> "MergedMixture":
        """Fit the mixture to X, merge its components and label X.

        ``y`` is ignored. Returns the estimator."""
        X = self._validate_data(X, dtype=[np.float64, np.float32])
        # wrong parameters are told before the mixture is fitted, not after
        methods = self._methods()
        mixture = self._new_mixture()
        n_clusters = _clusters(self.n_clusters, getattr(mixture, "n_components", None))
        mixture.fit(X)
        h = merge_hierarchy(mixture, **methods, threads=self.threads, X=X)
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

    @available_if(_mixture_scores)
    def score(self, X, y=None) -> float:
        """The fitted mixture's ``score(X)``: for a scikit-learn mixture the
        mean log-likelihood of X, the higher the better. ``y`` is ignored.

        Merging leaves the mixture's density as it is, so the score is the
        same for every ``n_clusters``: it compares mixtures (their number of
        components, say); to choose among cuts of one mixture, give
        ``GridSearchCV`` a clustering metric as ``scoring``."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=[np.float64, np.float32], reset=False)
        return self.mixture_.score(X)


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
