"""bootstrap_hierarchy(): how much each merge of a hierarchy owes to the one
sample it was computed from, as the R package's bootstrap_hierarchy() tells
it."""

from __future__ import annotations

import copy
import warnings
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _engine
from ._checks import (
    check_choice,
    check_flag,
    check_progress,
    check_random_state,
    check_whole,
    describe,
)
from ._print import WIDTH, cluster_name, header
from ._progress import progress_count
# under this module's names too, where a test replaces or calls them
from ._workers import parallel as _parallel
from ._workers import run_tasks
from ._workers import workers as _workers
from .hierarchy import Hierarchy, merge_hierarchy
from .log_posterior import log_posterior

# What a replicate reports: the formed clusters of `h` it has, whether each
# of its levels is h's, its suggested k (NO_K for none); or its error.
NO_K = -1

RandomState = Union[None, int, np.random.SeedSequence, np.random.Generator]


def bootstrap_hierarchy(h: Hierarchy, n_resamples: int = 200, refit: bool = True,
                        n_jobs: Optional[int] = None, random_state: RandomState = None,
                        rule: Optional[str] = None, cutoff: Optional[float] = None,
                        axis: str = "clusters",
                        progress: Optional[bool] = None) -> "Bootstrap":
    """The bootstrap support of each merge of a hierarchy.

    Each of ``n_resamples`` replicates draws the N observations with
    replacement and builds their hierarchy with ``h``'s weight, score and
    merge (or its Gaussian criterion). The support of a merge is the
    fraction of the replicates built in which exactly the components of the
    cluster it forms are one cluster at some level; the agreement at k is
    the fraction whose partition into k clusters is ``h``'s.

    With ``refit=True`` each replicate refits the mixture ``h`` was built
    from (``merge_hierarchy(fit, X=X)``) to the resampled observations: a
    copy of the fitted mixture, started from its fitted parameters
    (``warm_start``), so that its first E-step gives the resampled rows'
    posterior and the components keep their labels, as the R package
    refits an mclust fit from those rows. This is the support the data
    give. With ``refit=False`` a replicate resamples the rows of
    ``h.posterior`` as they are: the fit is taken as fixed, so components
    that a refit would let drift together keep their separation and the
    support can be much higher than the data warrant. A hierarchy of a
    posterior matrix can only be bootstrapped so; a Gaussian criterion
    merges by the fitted parameters, which resampled rows leave unchanged,
    so its replicates always refit. A replicate whose hierarchy cannot be
    built (the refit fails, or no pair of clusters has a comparable
    criterion) counts as failed, its message kept; a refit that stops before
    converging is used as it stands.

    A hierarchy of several samples, from :func:`kelvra.merge_samples`, is
    resampled by its samples, which asks whether another cohort would give
    the same shared clusters: each replicate draws S of its S samples with
    replacement and merges their fits as they are (``refit`` is not used),
    by ``h``'s criterion and merged rule. A sample drawn twice enters twice,
    its leaves named apart by the draw (``"sample#draw:component"``). The
    weights follow ``h``'s rule: ``"equal"`` gives each draw 1/S,
    ``"size"`` weights each draw by its sample's size, and numeric weights
    are the drawn samples' weights scaled to sum to 1. A merge is supported
    by a replicate when the copies of the leaves of the cluster it forms,
    among the samples drawn, are exactly one cluster of the replicate at
    some level; a replicate that drew none of that cluster's samples does
    not count for it, so its support is a fraction of the replicates built
    that drew at least one of them (NaN when none did). A cluster of which a
    replicate drew a single leaf, once, is supported there by itself. The
    k are suggested as for one sample; the agreement, a comparison of
    partitions of the same leaves, is NaN at every k.

    Parameters
    ----------
    h : Hierarchy
        From :func:`kelvra.merge_hierarchy`; to refit, built from a fitted
        scikit-learn ``GaussianMixture`` or ``BayesianGaussianMixture`` with
        its observations ``X``.
    n_resamples : int
        The number of replicates, at least 1.
    refit : bool
        Whether each replicate refits the mixture (see above).
    n_jobs : int, optional
        Workers for joblib, as ``joblib.Parallel`` takes them: None is the
        active backend's default (one, or what ``joblib.parallel_backend``
        sets, dask's included where it is installed), -1 every CPU this
        process may run on, -2 all but one, and so on. A count is capped at
        one worker per replicate and one per CPU allowed. The engine runs
        on one thread in each replicate.
    random_state : None, int, numpy SeedSequence or Generator
        Where the resamples come from. Replicate i draws its rows from the
        i-th child of ``SeedSequence(random_state)``, whichever worker runs
        it, so the result is the same for every ``n_jobs`` and backend.
    rule, cutoff, axis
        How each replicate's k is suggested, as :meth:`~kelvra.Hierarchy.suggest_k`
        takes them; by default the hierarchy's rule on the clusters axis.
    progress : bool, optional
        A progress bar of the replicates finished (tqdm's, where it is
        installed), moved on as each worker returns: ``False`` never shows
        one; ``None`` shows one after 2 s when standard error is a
        terminal; ``True`` at once, terminal or not (a notebook).

    Returns
    -------
    Bootstrap
    """
    if not isinstance(h, Hierarchy):
        raise TypeError(
            f"`h` must be a Hierarchy made by merge_hierarchy(), not {describe(h)}."
        )
    n_resamples = check_whole(n_resamples, "n_resamples", 1)
    workers = _workers(n_jobs, n_resamples)
    refit = check_flag(refit, "refit")
    progress = check_progress(progress)
    if not hasattr(h, "samples"):
        _check_refit(h, refit)
    if rule is not None:
        # the rules that test the observations are suggest_k()'s alone, as in R
        rule = check_choice(rule, ("elbow", "cutoff"), "rule")
    suggest = {"rule": rule, "cutoff": cutoff, "axis": axis}
    with warnings.catch_warnings():
        # the arguments are checked here, once; the hierarchy's own warnings are not news
        warnings.simplefilter("ignore")
        h.suggest_k(**suggest)
    if hasattr(h, "samples"):
        return _bootstrap_samples(h, n_resamples, workers, random_state, suggest, progress)
    seeds = _seed_sequence(random_state).spawn(n_resamples)
    lean = _lean(h, refit)
    formed = formed_clusters(h)
    bar = progress_count(progress, n_resamples, "Replicates")
    runs = run_tasks(_parallel(workers), _replicate, ((lean, s, suggest) for s in seeds), bar)
    return Bootstrap(h, refit, formed, runs, suggest)


def _bootstrap_samples(h, n_resamples, workers, random_state, suggest, progress):
    seeds = _seed_sequence(random_state).spawn(n_resamples)
    lean = lean_samples(h)
    bar = progress_count(progress, n_resamples, "Replicates")
    runs = run_tasks(_parallel(workers), _samples_replicate,
                     ((lean, s, suggest) for s in seeds), bar)
    return Bootstrap(h, False, formed_clusters(h), runs, suggest, samples=len(h.samples))


def lean_samples(h: Hierarchy) -> dict:
    """What a replicate needs of a hierarchy of samples, so that little else
    is sent to each worker."""
    return {"merges": (h.merges["first"], h.merges["second"]), "n_components": h.n_components,
            "criterion": h.criterion, "merged": h.merged, "samples": list(h.samples),
            "sample_weights": h.sample_weights,
            "weights_rule": getattr(h, "weights_rule", "numeric"),
            "leaf_sample": list(h.leaves["sample"]), "fits": h.fits,
            "sample_data": h.sample_data}


def _samples_replicate(h, seed, suggest):
    """One replicate of a hierarchy of samples: S draws of its S samples."""
    S = len(h["samples"])
    return drawn_samples(h, np.random.default_rng(seed).integers(0, S, S), suggest)


def drawn_samples(h, draws, suggest):
    """The replicate of the samples at positions `draws` (0-based, in the
    order drawn): (clusters of h kept, 1, 0 or -1 where none of the
    cluster's samples was drawn; no agreement; suggested k), or the message
    of its failure."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = drawn_hierarchy(h, draws)
            k = r.suggest_k(**suggest)
    except Exception as e:  # the replicate failed; the others stand
        return str(e) or type(e).__name__
    formed = _engine.copied_clusters(*h["merges"], r.merges["first"], r.merges["second"],
                                     h["n_components"], drawn_origin(h, draws))
    agree = np.full(h["n_components"], -1, dtype=np.int32)
    return formed, agree, NO_K if k is None else int(k)


def drawn_hierarchy(h, draws):
    """The hierarchy of the samples at `draws`, merged as h was: a sample
    drawn twice enters twice, named apart by the draw ("sample#draw"), and
    the weights follow h's rule."""
    from .merge_samples import merge_samples

    drawn = [h["samples"][int(d)] for d in draws]
    names = [f"{s}#{j + 1}" for j, s in enumerate(drawn)]
    fits = {n: h["fits"][s] for n, s in zip(names, drawn)}
    data = {n: h["sample_data"][s] for n, s in zip(names, drawn) if s in h["sample_data"]}
    rule = h["weights_rule"]
    weights = [h["sample_weights"][s] for s in drawn] if rule == "numeric" else rule
    # one thread a replicate, as for the bootstrap's other replicates
    return merge_samples(fits, h["criterion"], weights, h["merged"], data=data or None,
                         threads=1, progress=False)


def drawn_origin(h, draws):
    """The leaf of h (0-based) each leaf of the replicate of `draws` copies."""
    return np.array([i for d in draws for i, s in enumerate(h["leaf_sample"])
                     if s == h["samples"][int(d)]], dtype=np.int64)


def _check_refit(h, refit):
    if not refit:
        if h.criterion is not None:
            raise ValueError(
                f"`refit` must be True for a hierarchy of the Gaussian criterion "
                f"\"{h.criterion}\": it merges by the fitted parameters, which resampling "
                "the posterior's rows leaves unchanged."
            )
        return
    if h.fit is None:
        made = "a posterior matrix" if h.criterion is None else "Gaussian parameters"
        raise ValueError(
            "`refit=True` needs `h` built from a fitted scikit-learn mixture with its "
            f"observations (merge_hierarchy(fit, X=X)); `h` was built from {made}"
            + (": give `refit=False` to resample its rows." if h.criterion is None else ".")
        )
    if h.data is None:
        raise ValueError(
            "`refit=True` needs the observations the mixture was fitted to; `h` was built "
            "without `X` (merge_hierarchy(fit, X=X) keeps them)."
        )
    if "warm_start" not in getattr(h.fit, "get_params", dict)():
        raise ValueError(
            f"`refit=True` needs a mixture that can start from its fitted parameters "
            f"(scikit-learn's GaussianMixture or BayesianGaussianMixture, with "
            f"`warm_start`); `h` was built from an object of type {type(h.fit).__name__}."
        )


def _seed_sequence(random_state):
    random_state = check_random_state(random_state)
    if isinstance(random_state, np.random.SeedSequence):
        return random_state
    if isinstance(random_state, np.random.Generator):
        return np.random.SeedSequence(int(random_state.integers(2**63)))
    return np.random.SeedSequence(random_state)


def _lean(h, refit):
    """What a replicate needs of h, so that little is sent to each worker."""
    return {
        "n": h.n_observations,
        "methods": {"weight": h.weight or "cnst", "score": h.score or "entr",
                    "merge": h.merge, "criterion": h.criterion,
                    "merged": h.merged or "moments"},
        "merges": (h.merges["first"], h.merges["second"]),
        "n_components": h.n_components,
        "posterior": None if refit else h.posterior,
        "log_posterior": None if refit else h.log_posterior,
        "log_path": h.log_path,
        "weights": h.weights,
        "fit": h.fit if refit else None,
        "data": h.data if refit else None,
        "kept_columns": h.kept_columns,
    }


def formed_clusters(h: Hierarchy) -> List[Tuple[int, ...]]:
    """The cluster each merge of h forms, as its component positions."""
    return [tuple(h._levels[int(r["clusters"]) - 1][min(int(r["first"]), int(r["second"]))])
            for r in h.merges]


def _replicate(h, seed, suggest):
    """One replicate: (formed clusters present, levels agreeing, suggested k),
    or the message of its failure."""
    n = h["n"]
    rows = np.random.default_rng(seed).integers(0, n, n)
    try:
        with warnings.catch_warnings():
            # a replicate's warnings (zeros, a refit not converged) are its own
            warnings.simplefilter("ignore")
            r = _replicate_hierarchy(h, rows)
            k = r.suggest_k(**suggest)
    except Exception as e:  # the replicate failed; the others stand
        return str(e) or type(e).__name__
    formed, agree = _engine.shared_clusters(*h["merges"], r.merges["first"], r.merges["second"],
                                            h["n_components"])
    return formed, agree, NO_K if k is None else int(k)


def _replicate_hierarchy(h, rows):
    # a replicate keeps the components its hierarchy kept, however few of the
    # resampled rows a component holds; a resampled row keeps its weight
    weights = None if h["weights"] is None else h["weights"][rows]
    methods = dict(h["methods"], threads=1, progress=False, weights=weights,
                   min_mass=None if h["methods"]["criterion"] else 0.0)
    if h["fit"] is None:
        logs = h["log_posterior"]
        return merge_hierarchy(h["posterior"][rows], **methods,
                               log_posterior=False if logs is None else logs[rows])
    from sklearn.utils import _safe_indexing

    X = _safe_indexing(h["data"], rows)
    fit = refitted(h["fit"], X)
    kept = h["kept_columns"]
    if kept is None:
        # the log path where h took it: from the refit's own log posterior
        return merge_hierarchy(fit, X=X, **methods,
                               log_posterior=None if h["log_path"] else False)
    p = np.asfortranarray(fit.predict_proba(X)[:, kept], dtype=np.float64)
    logs = np.asfortranarray(log_posterior(fit, X, 1)[:, kept]) if h["log_path"] else False
    return merge_hierarchy(p, **methods, log_posterior=logs)


def refitted(fit: Any, X: Any) -> Any:
    """The fitted mixture `fit` refitted to X, started from its parameters:
    a copy with ``warm_start``, whose first step is never taken for
    convergence against the bound of the data it was fitted to."""
    m = copy.deepcopy(fit)
    m.set_params(warm_start=True)
    m.lower_bound_ = -np.inf
    return m.fit(X)


class Bootstrap:
    """The bootstrap support of a hierarchy's merges, from
    :func:`bootstrap_hierarchy`.

    Attributes
    ----------
    support : numpy.ndarray
        One fraction per merge of ``hierarchy`` (in the order of
        ``hierarchy.merges``), in [0, 1]: of the replicates built, those in
        which the cluster the merge forms is a cluster at some level (for a
        hierarchy of samples, of those that drew one of its samples). NaN
        when no replicate was built.
    agreement : numpy.ndarray
        Element k - 1 is the fraction of the replicates built whose
        partition into k clusters is the hierarchy's (1 at k = 1 and K).
    k : numpy.ndarray of int64
        Each replicate's :meth:`~kelvra.Hierarchy.suggest_k` by ``suggest``,
        -1 for a replicate that failed or suggests none, so that ``k[k > 0]``
        are the suggestions and ``np.bincount(k[k > 0])`` counts them.
    k_shares : list of (int, int, float)
        Each suggested k (-1 last: none) with its replicates and their share
        in % of the replicates built.
    suggest : dict
        The ``rule``, ``cutoff`` and ``axis`` the replicates' k were
        suggested by.
    forms : list of str
        The cluster each merge forms, its component names joined by "+".
    n_resamples, built, failed : int
        ``built + failed == n_resamples``.
    failures : list of (int, str)
        Each failed replicate's position (0-based) and message.
    refit : bool
        Whether the replicates refitted the mixture.
    samples : int
        The samples each replicate drew, for a hierarchy of several
        samples; 0 where the replicates resampled observations.
    hierarchy : Hierarchy
    """

    def __init__(self, h, refit, formed, runs, suggest=None, samples=0):
        self.hierarchy = h
        self.refit = refit
        self.samples = samples
        self.suggest = dict(suggest or {"rule": None, "cutoff": None, "axis": "clusters"})
        self.n_resamples = len(runs)
        self.failures = [(i, r) for i, r in enumerate(runs) if isinstance(r, str)]
        ok = [r for r in runs if not isinstance(r, str)]
        self.built, self.failed = len(ok), len(self.failures)
        if not ok:
            warnings.warn(
                f"None of the {self.n_resamples} replicates could be built: "
                f"{self.failures[0][1]}", UserWarning, stacklevel=3)
        self.forms = [cluster_name(h, c) for c in formed]
        self.support = _fraction([r[0] for r in ok], len(formed))
        self.agreement = _fraction([r[1] for r in ok], h.n_components)
        self.k = np.array([NO_K if isinstance(r, str) else r[2] for r in runs], dtype=np.int64)
        self.k_shares = _engine.k_shares(np.array([r[2] for r in ok], dtype=np.int64))

    def most_frequent_k(self, digits: int = 2) -> str:
        """The most often suggested k (all of equal frequency) and its share."""
        return _engine.most_frequent_k_text(self._fields(), check_whole(digits, "digits", 0, 15))

    def summary(self, digits: int = 2) -> str:
        """The text of the bootstrap, as the R package prints it: the
        replicates built and failed, each merge's criterion and support, the
        agreement at every k and how often each k was suggested; fractions
        to ``digits`` decimals."""
        digits = check_whole(digits, "digits", 0, 15)
        return "\n".join(_engine.bootstrap_text(self._fields(), digits, WIDTH))

    def _fields(self):
        """What the text shows, in this package's numbering."""
        h = self.hierarchy
        m = h.merges
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            own = h.suggest_k(**self.suggest)
        rule = self.suggest["rule"] or ("elbow" if h.criterion is None else "cutoff")
        first, message = self.failures[0] if self.failures else (0, "")
        return {
            "header": header(h), "replicates": self.n_resamples, "built": self.built,
            "failed": self.failed, "refit": self.refit,
            # none in a result made without it: resampled observations
            "samples": getattr(self, "samples", 0), "first_failure": first,
            "failure_message": message, "step": [int(s) for s in m["step"]],
            "clusters": [int(c) for c in m["clusters"]], "forms": self.forms,
            "criterion": [float(c) for c in m["criterion"]],
            "support": [float(s) for s in self.support],
            "agreement": [float(a) for a in self.agreement],
            "k": [k for k, _, _ in self.k_shares],
            "k_replicates": [n for _, n, _ in self.k_shares],
            "k_share": [float(x) for _, _, x in self.k_shares],
            "rule": rule, "axis": self.suggest.get("axis") or "clusters",
            "suggested": 0 if own is None else int(own),
        }

    def __repr__(self) -> str:
        return self.summary()


def _fraction(rows, n):
    if not rows:
        return np.full(n, np.nan)
    return _engine.flag_shares(np.asarray(rows, dtype=np.int32).reshape(len(rows), n))
