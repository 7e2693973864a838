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
from ._threads import threads as default_threads
from .zeros import LOG_RATIO_SCORES


def log_posterior(mixture: Any, X: Any, threads: Optional[int] = None) -> np.ndarray:
    """The N x K log posterior of observations X under a Gaussian mixture.

    For observation i and component j: log weight_j + the log density of
    X[i] under component j, minus the log of the row's sum of their exps
    (its largest term taken out first). The numbers are the R package's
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
        The number of threads; the result is the same for every number.

    Returns
    -------
    numpy.ndarray
        An N x K float64 array, each value at most 0.
    """
    g = gaussian_parameters(mixture, "mixture")
    x = np.asfortranarray(X, dtype=np.float64)
    if hasattr(mixture, "weight_concentration_") and x.ndim == 2:
        w = mixture._estimate_weighted_log_prob(x)
        top = w.max(axis=1, keepdims=True)
        return np.asfortranarray(w - (top + np.log(np.exp(w - top).sum(axis=1, keepdims=True))))
    if x.ndim != 2 or x.shape[1] != g["means"].shape[1]:
        raise ValueError(
            f"`X` must be a 2-D array with one column per dimension of the mixture "
            f"({g['means'].shape[1]}), not an array of shape {x.shape}."
        )
    if not np.isfinite(x).all():
        raise ValueError("`X` must hold finite numbers only.")
    t = default_threads() if threads is None else threads
    return _engine.log_posterior(*_core_arrays(g), x, t)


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


def resolve_log_posterior(given, fit, X, p, score, threads):
    """The log posterior the engine reads beside p, or None: `given` is the
    `log_posterior` argument (None, False or an array)."""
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
    return check_log_posterior(given, p, threads)


def check_log_posterior(given, p, threads):
    """A log posterior given: p's shape, no NaN, every value at most 0 and
    every row's exps summing to 1, give or take rounding."""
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
    if not l.flags.aligned:
        l = np.array(l, order="F", copy=True)
    found = _engine.check_log_posterior(l, default_threads() if threads is None else threads)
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
