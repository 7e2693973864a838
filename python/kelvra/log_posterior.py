"""Log posteriors for the log-ratio scores: computed by the core from a
Gaussian mixture's parameters and the observations, or given from any
fitter and checked. Where the probabilities underflow to 0 their logarithms
stay finite, so "coda" (l_b - l_a) and "coda.norm" (-(l_a - l_b)^2) stay
exact."""

from typing import Any, Optional

import numpy as np

from . import _engine
from ._checks import describe
from .gaussian import _core_arrays, gaussian_parameters
from ._threads import check_threads
from ._threads import threads as default_threads
from .zeros import LOG_RATIO_SCORES


def log_posterior(mixture: Any, X: Any, threads: Optional[int] = None) -> np.ndarray:
    """The N x K log posterior of observations X under a Gaussian mixture.

    For observation i and component j: log weight_j + the log density of
    X[i] under component j, minus the log of the row's sum of their exps
    (its largest term taken out first, then the log of the sum of
    the exps of the differences). The numbers are the R package's
    ``log_posterior()``, bit for bit: both call the same native code. A
    ``BayesianGaussianMixture`` weighs its components by their variational
    expectations, not by its point estimates: its own weighted log
    probabilities are taken, less each row's log sum of their exps, so that
    the exps are its ``predict_proba(X)``.

    Parameters
    ----------
    mixture : GaussianMixture, BayesianGaussianMixture or mapping
        A fitted scikit-learn Gaussian mixture, or a mapping with
        "weights" (K,), "means" (K, d) and "covariances" (K, d, d).
    X : array-like of shape (N, d)
        The observations.
    threads : int, optional
        The number of threads, -1 for every logical processor, as for
        :func:`kelvra.merge_hierarchy`; the result is the same for every
        number.

    Returns
    -------
    numpy.ndarray
        An N x K float64 array, each value at most 0.
    """
    if threads is not None:
        threads = check_threads(threads)
    g = gaussian_parameters(mixture, "mixture")
    x = np.asfortranarray(X, dtype=np.float64)
    if x.ndim != 2 or x.shape[1] != g["means"].shape[1]:
        raise ValueError(
            f"`X` must be a 2-D array with one column per dimension of the mixture "
            f"({g['means'].shape[1]}), not an array of shape {x.shape}."
        )
    finite = np.isfinite(x)
    if not finite.all():
        i = int(np.flatnonzero(~finite.all(axis=1))[0])
        raise ValueError(f"`X` must hold finite numbers; row {i} holds {x[i][~finite[i]][0]}.")
    if hasattr(mixture, "weight_concentration_"):
        # a row too far overflows; it is named below
        with np.errstate(over="ignore", invalid="ignore"):
            w = mixture._estimate_weighted_log_prob(x)
            top = w.max(axis=1, keepdims=True)
            # the difference to the top first, then the log of the sum, as the core does
            L = np.asfortranarray((w - top) - np.log(np.exp(w - top).sum(axis=1, keepdims=True)))
        gone = ~np.isfinite(top[:, 0])
        far = int(np.flatnonzero(gone)[0]) if gone.any() else -1
    else:
        t = default_threads() if threads is None else threads
        L, far = _engine.log_posterior(*_core_arrays(g), x, t)
    if far >= 0:
        raise ValueError(
            "`X` must hold observations within reach of the components; row "
            f"{far} is so far from every one that its log density is -Inf under each, "
            "and it has no log posterior."
        )
    return L


def is_gaussian_fit(fit):
    """A fitted scikit-learn Gaussian mixture, whose log posterior the core
    computes from its parameters."""
    return fit is not None and hasattr(fit, "covariance_type") and hasattr(fit, "means_")


def wants_logs(given, posterior, X, score):
    """Whether the log posterior will be read: a matrix given, or (None) a
    Gaussian fit with X and a log-ratio score."""
    if given is None:
        return score in LOG_RATIO_SCORES and is_gaussian_fit(posterior) and X is not None
    return given is not False


def resolve_log_posterior(given, fit, X, p, score, threads, names=None):
    """The log posterior the engine reads beside p, or None: `given` is the
    `log_posterior` argument (None, False or an array); `names`, the
    posterior's column names or None."""
    if given is False:
        return None
    if given is None:
        if not wants_logs(None, fit, X, score):
            return None
        return log_posterior(fit, X, threads)
    if given is True or isinstance(given, (str, bytes, dict)):
        raise TypeError(
            "`log_posterior` must be None, False or a 2-D array of log posterior "
            f"probabilities, not {describe(given)}."
        )
    return check_log_posterior(given, p, threads, names)


def check_log_posterior(given, p, threads, names=None):
    """A log posterior given: p's shape, its columns matched to `names` (the
    posterior's) by name where both have names, no NaN, every value at most
    0 and every row's exps summing to 1, give or take rounding (float32's for
    float32 values)."""
    have = getattr(given, "columns", None)
    try:
        l = np.asfortranarray(given, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError(
            "`log_posterior` must be None, False or a 2-D array of log posterior "
            f"probabilities, not {describe(given)}."
        ) from e
    if l.shape != p.shape:
        raise ValueError(
            f"`log_posterior` must be a {p.shape[0]} x {p.shape[1]} array, as the posterior "
            f"is; it has shape {l.shape}."
        )
    if names is not None and have is not None:
        l = _by_name(l, [str(c) for c in have], names)
    if not l.flags.aligned:
        l = np.array(l, order="F", copy=True)
    found = _engine.check_log_posterior(l, default_threads() if threads is None else threads)
    slack = _coarse_slack(given)
    if slack is not None and (found["positive"] >= 0 or found["row_off"] >= 0):
        found.update(_coarse_check(l, slack))
    n = l.shape[0]
    if found["nan"] >= 0:
        raise ValueError(
            "`log_posterior` must not contain NaN; the first is in row "
            f"{found['nan'] % n}, column {found['nan'] // n}."
        )
    if found["positive"] >= 0:
        i, j = found["positive"] % n, found["positive"] // n
        raise ValueError(
            "`log_posterior` must hold logarithms of probabilities, at most 0; row "
            f"{i}, column {j} holds {l[i, j]:g}."
        )
    if found["row_off"] >= 0:
        raise ValueError(
            "`log_posterior` must hold rows whose exps sum to 1; the log of the sum of "
            f"row {found['row_off']} is {found['row_sum']:g}."
        )
    return l


def _coarse_slack(given):
    """The rounding allowed to a log posterior of a float type narrower
    than float64 (a float32 array or data frame): the square root of its
    epsilon, as the core's slack is about float64's; None for others."""
    dtypes = getattr(given, "dtypes", None)  # a data frame's columns
    dtypes = [getattr(given, "dtype", None)] if dtypes is None else list(dtypes)
    if dtypes and all(isinstance(d, np.dtype) and d.kind == "f" and d.itemsize < 8
                      for d in dtypes):
        return float(np.sqrt(max(np.finfo(d).eps for d in dtypes)))
    return None


def _coarse_check(l, slack):
    """The core's checks of values at most 0 and rows whose exps sum to 1,
    at `slack`: the first position (column-major) above it, the first row
    whose log sum of exps is off 0 by more (NaN counts as off), or -1."""
    above = np.flatnonzero(l.ravel(order="F") > slack)
    with np.errstate(invalid="ignore", divide="ignore"):
        top = l.max(axis=1, keepdims=True)
        sums = (top + np.log(np.exp(l - top).sum(axis=1, keepdims=True)))[:, 0]
    off = np.flatnonzero(~(np.abs(sums) <= slack))
    return {"positive": int(above[0]) if above.size else -1,
            "row_off": int(off[0]) if off.size else -1,
            "row_sum": float(sums[off[0]]) if off.size else 0.0}


def _by_name(l, have, names):
    """l's columns, named `have`, in the order of the posterior's `names`:
    names that are not the posterior's, or name one twice, are refused."""
    unknown = [c for c in have if c not in names]
    if unknown:
        raise ValueError(
            "`log_posterior` must name its columns after the posterior's components ("
            f"{', '.join(repr(c) for c in names)}); {unknown[0]!r} is not one of them."
        )
    twice = [c for i, c in enumerate(have) if c in have[:i]]
    if twice:
        raise ValueError(
            f"`log_posterior` must name each component once; {twice[0]!r} names two columns."
        )
    at = [have.index(c) for c in names]
    return l if at == list(range(len(names))) else np.asfortranarray(l[:, at])
