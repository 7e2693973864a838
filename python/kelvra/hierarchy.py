"""merge_hierarchy(): the components of a mixture merged into a Hierarchy."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from . import _engine
from ._checks import (
    check_choice,
    check_flag,
    check_weights,
    refuse_sparse_weights,
    refuse_weights,
    report_checks,
)
from ._engine_call import run_merges
# kelvra.hierarchy names these too: other modules, and pickles saved before,
# find them here
from ._hierarchy_class import MERGE_DTYPE, TESTED_RULES, Hierarchy  # noqa: F401
from ._inputs import (check_methods, check_min_mass, keep_data, read_only, sparse_input,
                      warn_left_out)
from ._posterior import as_posterior, column_names, component_names, mixture_of
from ._sparse import is_sparse, run_sparse
from .criterion_matrix import criterion_matrix  # noqa: F401
from .gaussian import (check_criterion, gaussian_merges, mapping_data, mapping_names,
                       refuse_methods)
from .log_posterior import resolve_log_posterior
from .zeros import LOG_RATIO_SCORES


def merge_hierarchy(posterior: Any, weight: str = "cnst", score: str = "entr",
                    merge: str = "sum", threads: Optional[int] = None,
                    progress: Optional[bool] = None, X: Any = None, copy: bool = True,
                    criterion: Optional[str] = None, log_posterior: Any = None,
                    merged: str = "moments", data: Any = None,
                    weights: Any = None, min_mass: Optional[float] = None) -> "Hierarchy":
    """Merge the components of a mixture into a hierarchy of clusters.

    Starting from the K components as K clusters, the two clusters whose
    pair criterion is largest are joined, again and again, until one is
    left. The criterion of an ordered pair (a, b) is a weighted mean over
    the observations of a score of the two clusters' posterior
    probabilities, summed in row order; ties keep the first pair in the
    order (0, 1), (0, 2), ..., (k-1, k-2) and NaN never wins.

    Parameters
    ----------
    posterior : array-like (N x K) or fitted scikit-learn mixture
        Posterior probabilities, one row per observation and one column per
        component. A scipy.sparse array or matrix is read without a dense
        copy, with the same results (built-in methods only, no negative
        values), and the hierarchy keeps it sparse. A fitted ``GaussianMixture`` or
        ``BayesianGaussianMixture`` gives ``predict_proba(X)``; a fitted
        :class:`kelvra.MergedMixture` stands for its ``mixture_``.
    weight : {"cnst", "prop", "dich"}
        The weight of an observation: 1, its probability of a, or 1 when a
        is its most probable cluster.
    score : {"entr", "demp", "demp.mod", "coda", "coda.norm", "prop"}
        The score of an observation for the pair (a, b).
    merge : {"sum", "product"}
        How a joined cluster's posterior is formed for the later criteria.
    threads : int, optional
        Threads for the engine, -1 for every logical processor; by default
        :func:`kelvra.threads`. Results are the same for every count.
    progress : bool, optional
        ``False`` never shows a progress bar; otherwise a long call shows a
        tqdm bar after 2 s when standard error is a terminal.
    X : array-like, optional
        The observations, with a fitted mixture as ``posterior``.
    copy : bool
        ``True``: the hierarchy keeps its own, read-only copy of the
        posterior, and with a fitted mixture its own copies of the mixture
        and of ``X``, whatever the caller does with theirs afterwards
        (refitting the mixture, changing ``X``).
        ``False``: an aligned float64 array in Fortran order is shared, not
        copied, as are the mixture and ``X``, and none must be changed
        afterwards: the hierarchy's
        :meth:`~Hierarchy.classify`, :meth:`~Hierarchy.merged_posterior`
        and :meth:`~Hierarchy.suggest_k` read it. Other input is converted
        either way.
    criterion : {None, "bhat", "ridge.ratio", "ridge.uni", "demp"}
        None merges by ``weight`` and ``score``. A Gaussian criterion
        merges a Gaussian mixture by its components' parameters instead:
        ``posterior`` is then a fitted scikit-learn ``GaussianMixture`` or
        ``BayesianGaussianMixture`` (any covariance type) or a mapping
        ``{"weights": (K,), "means": (K, d), "covariances": (K, d, d)}``
        (optionally ``"posterior"`` (N, K), ``"data"`` (N, d), the default
        ``data``, and ``"names"`` (K,)), such as
        :func:`kelvra.gaussian_components` makes of a hard clustering,
        and ``weight``, ``score`` and ``merge`` stay at their defaults.
        ``"bhat"`` is the Bhattacharyya bound exp(-D) on the
        misclassification probability of two Gaussians, ``"ridge.ratio"``
        the lowest density along their ridgeline over the lower of its end
        modes (1 for a single mode), ``"ridge.uni"`` the Bhattacharyya
        bound of a pair unimodal along its ridgeline and the bound minus 1
        for one that is not, ``"demp"`` Hennig's DEMP from the posterior
        (``X`` with a fitted mixture, or the mapping's ``"posterior"``, N x
        K; not the posterior matrix's ``score="demp"``); the larger value is joined (among
        equal ones the first in the order (0, 1), (0, 2), (1, 2), (0, 3),
        ..., by columns, as fpc breaks ties), and each joined cluster is
        the Gaussian that matches its parts' moments (Hennig 2010). With a fitted mixture, ``X`` is optional and gives
        the hierarchy its posterior (``predict_proba(X)``).
    log_posterior : None, False or array-like (N x K)
        For the scores "coda" and "coda.norm". None: a fitted Gaussian
        mixture with ``X`` gives its log posteriors
        (:func:`kelvra.log_posterior`), which stay finite where the
        probabilities underflow to 0, so "coda" is l_b - l_a and
        "coda.norm" -(l_a - l_b)^2 exactly; a joined cluster's log
        posterior is the log of its parts' summed probabilities (or the sum
        of their logs for ``merge="product"``). Other input: the
        logarithms of the probabilities. False: always the logarithms of
        the probabilities. An array: log posteriors from any fitter (no
        NaN, each value at most 0, each row's exps summing to 1); a data
        frame's columns are matched to those of a data frame ``posterior``
        by name, else by position. The weights and the other scores use
        the probabilities.
    merged : {"moments", "data"}
        With ``criterion``: how a joined cluster's Gaussian is formed.
        ``"moments"`` matches its parts' moments; ``"data"`` re-estimates
        it from the observations weighted by its summed posterior (the
        weighted mean and the weighted covariance normalised by the sum of
        the weights), as fpc's ``mergenormals()`` does and the R package's
        ``merged = "data"``, bit for bit. For unconstrained ("full")
        components fitted by EM to the same data the two agree up to the
        fit's convergence and ``reg_covar``; for constrained ones ("tied",
        "diag", "spherical") they differ.
    data : array-like (N x d), optional
        With ``merged="data"``: the observations the mixture was fitted to
        (by default ``X``). A fitted mixture weights them by
        ``predict_proba(data)``; a mapping by its ``"posterior"`` (N x K).
    weights : array-like (N,), optional
        Observation weights u, one per row of the posterior: finite,
        non-negative, not all 0. Each observation's weight and weighted
        score are multiplied by its u, so the criterion of (a, b) is
        sum(w_i s_i u_i) / sum(w_i u_i), both sums in row order; the counts
        of "dich" and "demp" become sums of weights. An observation of
        weight 0 is left out of every criterion, as if its row were not
        there (the checks of the posterior still read it); weights of 1 give
        the unweighted result to the last bit. Uses: the same
        total weight for every sample of stacked posteriors, weighted
        subsamples, duplicated rows. The hierarchy keeps them (``weights``)
        and :func:`kelvra.bootstrap_hierarchy` resamples them with their
        rows. Not with a Gaussian ``criterion``.
    min_mass : float, optional
        A component whose posterior mass (its column's sum, in row order)
        is below ``min_mass`` is left out, with a warning that names it.
        For a fitted mixture (or a fitted :class:`kelvra.MergedMixture`)
        it is 1 by default, one observation's worth: the components a
        ``BayesianGaussianMixture`` pruned, or any that no observation
        belongs to, would otherwise stay clusters of their own. A posterior
        given as an array is the caller's own choice of columns, and by
        default (0 for it) every one is kept; a sparse posterior always
        keeps every column. A number given applies to either. The
        hierarchy is built from the kept columns as given (rows are not
        rescaled), so an observation's cluster is its most probable one
        among them; ``Hierarchy.left_out`` names the components left out
        and ``Hierarchy.kept_columns`` gives the kept ones' positions, and
        the printed hierarchy says so. With one component kept the
        hierarchy has that one cluster; with none, a ValueError. The kept
        columns are a new array, under ``copy=False`` too. 0 keeps every
        component. A Gaussian ``criterion`` merges parameters, not
        columns, and keeps every component (``min_mass`` must then stay
        None).

    Returns
    -------
    Hierarchy

    Raises
    ------
    TypeError, ValueError
        For arguments of the wrong kind or value; NaN, infinities and
        values outside [0, 1] in the posterior. Rows that do not sum to 1
        give a warning.
    """
    posterior = mixture_of(posterior)
    weight, score, threads, progress = check_methods(weight, score, threads, progress)
    merge = check_choice(merge, ("sum", "product"), "merge")
    copy = check_flag(copy, "copy")
    if min_mass is not None:
        min_mass = check_min_mass(min_mass)
    if criterion is not None:
        criterion = check_criterion(criterion)
        refuse_methods(weight, score, merge)
        if weights is not None:
            refuse_weights("the Gaussian criteria")
        if min_mass is not None:
            raise ValueError("`min_mass` goes with a hierarchy of `weight` and `score`; a "
                             "Gaussian `criterion` merges the components' parameters, every "
                             "component with them.")
        merged = check_choice(merged, ("moments", "data"), "merged")
        if merged == "moments" and data is not None:
            raise ValueError("`data` goes with `merged=\"data\"`: the moments of the "
                             "components need no observations.")
        a, b, value, g, p, fit = gaussian_merges(posterior, criterion, progress, X,
                                                 merged=merged, data=data, threads=threads)
        names = mapping_names(posterior, g["weights"].size)
        h = Hierarchy(p, a, b, value, None, None, "sum", names, fit, criterion, g)
        h.merged = merged
        if fit is None:
            # a mapping's own observations, for the rules that test them
            h.data = mapping_data(posterior)
        return keep_data(h, X, copy)
    if merged != "moments" or data is not None:
        raise ValueError("`merged` and `data` go with a Gaussian `criterion`; without one the "
                         "merged clusters' posteriors are summed.")
    if is_sparse(posterior):
        refuse_sparse_weights(weights)
        if min_mass:
            raise ValueError("`min_mass` goes with a dense `posterior`: a sparse posterior keeps "
                             "every column; give `min_mass=0` or leave it out.")
        p = sparse_input(posterior, weight, score, X, log_posterior, copy)
        a, b, value = run_sparse(p, weight, score, merge, progress)
        return Hierarchy(p, a, b, value, weight, score, merge,
                         component_names(posterior, p.shape[1]), None)
    p, fit = as_posterior(posterior, "posterior", X, threads=False, copy=copy)
    if min_mass is None:
        # a fit's components below one observation's mass go, components its
        # user never chose; a posterior given keeps every column put in it
        min_mass = 0.0 if fit is None else 1.0
    names = component_names(posterior, p.shape[1])
    light = _engine.light_columns(p, min_mass)
    if light:
        # the checks of the whole posterior come before the warning
        report_checks(_engine.check(p, threads), p, "posterior", stacklevel=3)
    if copy:
        p.flags.writeable = False
    weights = check_weights(weights, p.shape[0])
    logs = resolve_log_posterior(log_posterior, fit, X, p, score, threads,
                                 names=column_names(posterior))
    left_out = []
    if light:
        left_out = [names[j] for j in light]
        warn_left_out(left_out, p.shape[1], min_mass, fit is not None)
        kept = np.setdiff1d(np.arange(p.shape[1]), light).astype(np.int64)
        names = [names[j] for j in kept]
        p = read_only(np.asfortranarray(p[:, kept]))
        if logs is not None:
            logs = np.asfortranarray(logs[:, kept])
    a, b, value = run_merges(p, weight, score, merge == "product", threads, progress,
                             logs=logs, fit=fit, weights=weights, rows_checked=bool(light))
    h = Hierarchy(p, a, b, value, weight, score, merge, names, fit)
    if light:
        h.left_out, h.kept_columns, h.min_mass = left_out, kept, min_mass
    # kept where the log-ratio scores read it: no other score does
    h.log_posterior = logs if score in LOG_RATIO_SCORES else None
    h.log_from_fit = h.log_path and log_posterior is None
    h.weights = weights
    return keep_data(h, X, copy)
