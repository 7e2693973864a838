"""replace_zeros() and the warning of exact zeros before a log-ratio score:
a zero makes the log ratio of every pair it touches infinite."""

import warnings
from typing import Any, Optional

import numpy as np

from ._checks import describe

LOG_RATIO_SCORES = ("coda", "coda.norm")


class ZeroWarning(UserWarning):
    """Exact zeros in a posterior merged with score "coda" or "coda.norm".
    ``warnings.simplefilter("ignore", kelvra.ZeroWarning)`` silences it."""


def replace_zeros(posterior: Any, delta: Optional[float] = None, X: Any = None) -> np.ndarray:
    """The posterior without exact zeros, for the log-ratio scores.

    Multiplicative replacement, row by row: each zero (or subnormal value)
    becomes ``delta`` and the row's other values are scaled by
    ``1 - z * delta / s``, where ``z`` is the number of zeros of the row and
    ``s`` the sum of its other values, so that the row keeps its sum and the
    ratios of the values it keeps. Rows without zeros are returned as they
    are. The row sums ``s`` are formed in row order; the values are those of
    the R package's ``replace_zeros()``, bit for bit: both call the same
    native code.

    Parameters
    ----------
    posterior : array-like (N x K) or fitted scikit-learn mixture
        As for :func:`merge_hierarchy` (a mixture with ``X=``).
    delta : float, optional
        The value given to zeros; by default 0.65 times the smallest value
        kept, lowered where needed so that no kept value moves by more than
        a millionth of itself (at most ``1e-6 * s / z`` for every row with
        zeros), and no smaller than the smallest normal double.
    X : array-like, optional
        The observations, with a fitted mixture as ``posterior``.

    Returns
    -------
    numpy.ndarray
        An N x K float64 array in Fortran order (a new one).

    Raises
    ------
    ValueError
        When a row holds zeros only (the error names it), or ``delta``
        times the zeros of a row is not less than the sum of its other
        values.
    """
    from . import _engine
    from ._posterior import as_posterior

    p, _ = as_posterior(posterior, "posterior", X)
    return _engine.replace_zeros(p, None if delta is None else _check_delta(delta))


def _check_delta(delta):
    text = f"`delta` must be a single positive number, not {describe(delta)}."
    if isinstance(delta, (bool, np.bool_, str)) or not np.isscalar(delta):
        raise TypeError(text)
    try:
        value = float(delta)
    except (TypeError, ValueError) as e:
        raise TypeError(text) from e
    if not (np.isfinite(value) and value > 0):
        raise ValueError(text)
    return value


def zeros_text(zeros, subnormals):
    """"12 exact zeros and 3 subnormal values"; a count of 0 is left out."""
    parts = [f"{zeros} exact zero{'' if zeros == 1 else 's'}"] if zeros else []
    if subnormals:
        parts.append(f"{subnormals} subnormal value{'' if subnormals == 1 else 's'}")
    return " and ".join(parts)


def warn_zeros(found, p, score, arg="posterior", stacklevel=4, fit=None):
    """Warns when the native checks found exact zeros or subnormal values
    in p and the score takes log ratios of them. For a fitted mixture the
    remedy is the log path: its own log posteriors for a Gaussian one, else
    log posteriors given."""
    zeros, subnormals = found["zeros"], found["subnormals"]
    if zeros + subnormals == 0 or score not in LOG_RATIO_SCORES:
        return
    remedy = zeros_fix(fit, f"kelvra.replace_zeros({arg}) replaces them.")
    warnings.warn(
        f"`{arg}` has {zeros_text(zeros, subnormals)} "
        f"({100 * (zeros + subnormals) / (p.shape[0] * p.shape[1]):.2g}% of its cells); with score \"{score}\" each makes a "
        "log ratio infinite, so criteria of the pairs it touches are not finite. "
        f"{remedy}",
        ZeroWarning,
        stacklevel=stacklevel,
    )


def zeros_fix(fit, matrix_fix):
    """The remedy for zeros under a log-ratio score: for a fitted mixture the
    log path, its own log posteriors for a Gaussian one, else log posteriors
    given; for a bare matrix `matrix_fix`."""
    if fit is None:
        return matrix_fix
    if hasattr(fit, "covariance_type"):
        return ("log_posterior=None (the default, with X) computes the log ratios from the "
                "fit's log posteriors, which stay finite.")
    return ("Give the fit's log posteriors as `log_posterior`, which stay finite, or "
            "replace the zeros with kelvra.replace_zeros().")


def zero_remedy(p, score=None, fit=None, every=None):
    """The cause and remedy of a failure or a criterion that is not finite
    that may follow from the zeros of p, as a sentence to append to its
    message; "" when it does not. With `every` (by default without a score:
    a run that failed, whatever its criterion) every zero counts, else only
    under a log-ratio score; the log path is the remedy only for a fit
    under a log-ratio score."""
    if every is None:
        every = score is None
    if p is None or (not every and score not in LOG_RATIO_SCORES):
        return ""
    from . import _engine

    from ._posterior import _is_sparse

    if _is_sparse(p):
        from ._sparse import sparse_zero_counts

        zeros, subnormals = sparse_zero_counts(p)
    else:
        # the core's count, that of the checks before a run
        found = _engine.check(p, 1)
        zeros, subnormals = int(found["zeros"]), int(found["subnormals"])
    if zeros + subnormals == 0:
        return ""
    if score not in LOG_RATIO_SCORES:
        fit = None
    return (f" The posterior has {zeros_text(zeros, subnormals)}, whose log ratios are "
            f"infinite; {zeros_fix(fit, 'kelvra.replace_zeros() replaces them.')}")
