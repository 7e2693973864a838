"""MergedMixture: a scikit-learn clusterer that fits a mixture and merges
its components into clusters."""

from __future__ import annotations

import numbers
import warnings
from typing import Any, Optional

import numpy as np

from ._checks import SCORES, WEIGHTS, check_choice, check_whole, describe
from .gaussian import check_criterion
from ._suggest import check_cutoff
from ._threads import check_threads
from .hierarchy import TESTED_RULES, Hierarchy, check_min_mass, merge_hierarchy

try:
    from sklearn.base import BaseEstimator, ClusterMixin, clone
    from sklearn.utils.metaestimators import available_if
    from sklearn.utils.validation import check_is_fitted
except ImportError as e:  # pragma: no cover - scikit-learn is a declared extra
    raise ImportError(
        "kelvra.MergedMixture needs scikit-learn; install it (Debian: python3-sklearn)."
    ) from e

DEFAULT_COMPONENTS = 10
# suggest_k()'s rules
RULES = ("elbow", "cutoff") + tuple(TESTED_RULES)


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
        ``GaussianMixture(n_components)``. Give it a ``random_state`` for
        fits that repeat; its own parameters are searched as
        ``mixture__...``.
    n_clusters : int, optional
        The number of clusters, at least 1; above the mixture's number of
        components, each component is a cluster (with a warning). By
        default the hierarchy's :meth:`~kelvra.Hierarchy.suggest_k` by
        ``rule``, ``cutoff`` and ``axis``, or the number of components where
        that suggests none (a merge criterion that is not finite early on).
    n_components : int, optional
        The number of components of the mixture fitted: of the default
        mixture (10 where None), or set on the clone of a mixture given
        (None keeps its own), so that a search can vary it for either.
    rule, cutoff, axis : optional
        As for :meth:`kelvra.Hierarchy.suggest_k`, which chooses the number
        of clusters when ``n_clusters`` does not fix it. The rules that test
        the observations test the training data.
    weighting, pair_score, merge : str
        The ``weight``, ``score`` and ``merge`` of
        :func:`kelvra.merge_hierarchy` (named apart from the estimator's
        method ``score()``).
    criterion : {None, "bhat", "ridge.ratio", "ridge.uni", "demp"}
        A Gaussian criterion, for a Gaussian mixture, in place of
        ``weighting``, ``pair_score`` and ``merge`` (which then stay at their
        defaults).
    merged : {"moments", "data"}
        With ``criterion``: how a joined cluster's Gaussian is formed, as
        for :func:`kelvra.merge_hierarchy`.
    random_state : None, int, numpy RandomState or Generator
        Seeds the default mixture (an int as it is, a Generator by a seed it
        draws) and the rules of ``rule`` that draw (a RandomState by a seed
        it draws), so that one int repeats the fit; None draws afresh. A
        mixture given keeps its own ``random_state``.
    threads : int, optional
        Threads for the engine; by default :func:`kelvra.threads`.
    min_mass : float, optional
        As for :func:`kelvra.merge_hierarchy`: components whose posterior
        mass on the training data is below it (by default, None, 1: one
        observation's worth) are left out with a warning, as a ``BayesianGaussianMixture``'s
        pruned ones; 0 keeps them. An ``n_clusters`` above the number kept
        gives each kept component a cluster, with a warning.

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
                 criterion: Optional[str] = None, merged: str = "moments",
                 n_components: Optional[int] = None, rule: Optional[str] = None,
                 cutoff: Optional[float] = None, axis: str = "clusters",
                 random_state: Any = None, threads: Optional[int] = None,
                 min_mass: Optional[float] = None):
        self.mixture = mixture
        self.n_clusters = n_clusters
        self.weighting = weighting
        self.pair_score = pair_score
        self.merge = merge
        self.criterion = criterion
        self.merged = merged
        self.n_components = n_components
        self.rule = rule
        self.cutoff = cutoff
        self.axis = axis
        self.random_state = random_state
        self.threads = threads
        self.min_mass = min_mass

    def _methods(self):
        """merge_hierarchy()'s methods, checked under the estimator's names."""
        weight = check_choice(self.weighting, WEIGHTS, "weighting")
        score = check_choice(self.pair_score, SCORES, "pair_score")
        merge = check_choice(self.merge, ("sum", "product"), "merge")
        merged = check_choice(self.merged, ("moments", "data"), "merged")
        if self.criterion is None:
            if merged != "moments":
                raise ValueError("`merged` goes with a Gaussian `criterion`; without one the "
                                 "merged clusters' posteriors are summed.")
            return {"weight": weight, "score": score, "merge": merge,
                    "min_mass": 1.0 if self.min_mass is None else check_min_mass(self.min_mass)}
        if (weight, score, merge) != ("cnst", "entr", "sum"):
            raise ValueError(
                "`criterion` takes the place of `weighting`, `pair_score` and `merge`; give "
                "either `criterion` or those, not both."
            )
        if self.min_mass is not None:
            raise ValueError("`min_mass` goes with `weighting` and `pair_score`; a Gaussian "
                             "`criterion` merges the components' parameters, every component "
                             "with them.")
        return {"criterion": check_criterion(self.criterion), "merged": merged}

    def _suggestion(self):
        """suggest_k()'s arguments, or None where n_clusters fixes the number."""
        rule = None if self.rule is None else check_choice(self.rule, RULES, "rule")
        axis = check_choice(self.axis, ("clusters", "merged"), "axis")
        if self.n_clusters is None:
            cutoff = None if self.cutoff is None else check_cutoff(self.cutoff)
            return {"rule": rule, "cutoff": cutoff, "axis": axis}
        if rule is not None or self.cutoff is not None or axis != "clusters":
            raise ValueError(
                "`rule`, `cutoff` and `axis` choose the number of clusters that `n_clusters` "
                "fixes; give `n_clusters` or those, not both."
            )
        return None

    def _new_mixture(self, random_state):
        n = self.n_components
        if n is not None:
            n = check_whole(n, "n_components", 1)
        if self.mixture is None:
            from sklearn.mixture import GaussianMixture

            # scikit-learn's mixtures take no Generator: a seed drawn from it
            if isinstance(random_state, np.random.Generator):
                random_state = int(random_state.integers(2**32))
            return GaussianMixture(n_components=DEFAULT_COMPONENTS if n is None else n,
                                   random_state=random_state)
        _check_mixture(self.mixture)
        mixture = clone(self.mixture)
        if n is not None:
            if "n_components" not in mixture.get_params():
                raise ValueError(
                    "`n_components` sets the mixture's own, but a "
                    f"{type(mixture).__name__} has no parameter `n_components`."
                )
            mixture.set_params(n_components=n)
        return mixture

    def fit(self, X, y=None) -> "MergedMixture":
        """Fit the mixture to X, merge its components and label X.

        ``y`` is ignored. Returns the estimator."""
        X = self._validate_data(X, dtype=[np.float64, np.float32])
        # wrong parameters are told before the mixture is fitted, not after
        methods = self._methods()
        suggestion = self._suggestion()
        random_state = _random_state(self.random_state)
        threads = None if self.threads is None else check_threads(self.threads)
        mixture = self._new_mixture(random_state)
        n_clusters = _clusters(self.n_clusters, getattr(mixture, "n_components", None))
        mixture.fit(X)
        h = merge_hierarchy(mixture, **methods, threads=threads, X=X)
        self.mixture_ = mixture
        self.hierarchy_ = h
        if suggestion is not None and suggestion["rule"] in TESTED_RULES:
            # drawn after the mixture's fit, from what it left of a shared state
            suggestion["random_state"] = _numpy_seed(random_state)
        if n_clusters is not None and h.left_out:
            n_clusters = _clusters_kept(n_clusters, h)
        self.n_clusters_ = n_clusters if suggestion is None else _suggested(h, suggestion)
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


def _check_mixture(mixture):
    """A mixture is merged by its posterior: it must give one."""
    if isinstance(mixture, type):
        raise TypeError(f"`mixture` must be an estimator, not the class {mixture.__name__} "
                        f"itself; give an instance, e.g. {mixture.__name__}(n_components=10).")
    if all(hasattr(mixture, a) for a in ("fit", "predict_proba", "n_components")):
        return
    raise TypeError(
        "`mixture` must be a mixture that gives posterior probabilities: an estimator with "
        "`fit`, `predict_proba` and `n_components` (a scikit-learn GaussianMixture or "
        f"BayesianGaussianMixture), not a {type(mixture).__name__}. Hard clusterings, which "
        "give labels without probabilities (as KMeans does), are merged as Gaussian "
        "components: kelvra.merge_hierarchy(kelvra.gaussian_components(X, KMeans(4).fit(X)), "
        "criterion=\"bhat\")."
    )


def _clusters(n_clusters, k):
    """The checked n_clusters (None for the suggestion), at most k."""
    if n_clusters is None:
        return None
    n = check_whole(n_clusters, "n_clusters", 1)
    if isinstance(k, numbers.Integral) and 1 <= k < n:
        warnings.warn(f"`n_clusters` is {n}, more than the mixture's {k} components: each "
                      f"component is a cluster ({k} clusters).", UserWarning, stacklevel=3)
        return int(k)
    return n


def _clusters_kept(n, h):
    """n_clusters, at most the components the hierarchy kept."""
    if n <= h.n_components:
        return n
    warnings.warn(f"`n_clusters` is {n}, more than the {h.n_components} components kept "
                  f"(components {', '.join(h.left_out)} were left out): each kept component "
                  f"is a cluster ({h.n_components} clusters).", UserWarning, stacklevel=3)
    return h.n_components


def _random_state(random_state):
    """A random_state as scikit-learn takes one, or a numpy Generator."""
    if random_state is None or isinstance(random_state,
                                          (np.random.RandomState, np.random.Generator)):
        return random_state
    text = ("`random_state` must be None, a whole number from 0 to 2**32 - 1, a numpy "
            f"RandomState or a numpy Generator, not {describe(random_state)}.")
    if isinstance(random_state, (bool, np.bool_)) or not isinstance(random_state,
                                                                    numbers.Integral):
        raise TypeError(text)
    if not 0 <= random_state < 2**32:
        raise ValueError(text)
    return int(random_state)


def _numpy_seed(random_state):
    """What numpy's default_rng() takes: a RandomState gives a seed it draws."""
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(2**63 - 1, dtype=np.int64))
    return random_state


def _suggested(h: Hierarchy, suggestion) -> int:
    """The hierarchy's suggested k, or K where it suggests none."""
    suggested = h.suggest_k(**suggestion)
    return h.n_components if suggested is None else int(suggested)
