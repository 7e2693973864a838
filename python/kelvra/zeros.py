"""replace_zeros() and the warning of exact zeros before a log-ratio score:
a zero makes the log ratio of every pair it touches infinite."""

import warnings

import numpy as np

from ._checks import describe

LOG_RATIO_SCORES = ("coda", "coda.norm")
# Zeros and subnormal values alike have log ratios that are not finite.
SMALLEST_NORMAL = np.finfo(np.float64).tiny


class ZeroWarning(UserWarning):
    """Exact zeros in a posterior merged with score "coda" or "coda.norm".
    ``warnings.simplefilter("ignore", kelvra.ZeroWarning)`` silences it."""


def replace_zeros(posterior, delta=None, X=None):
    """The posterior without exact zeros, for the log-ratio scores.

    Multiplicative replacement, row by row: each zero (or subnormal value)
    becomes ``delta`` and the row's other values are scaled by
    ``1 - z * delta / s``, where ``z`` is the number of zeros of the row and
    ``s`` the sum of its other values, so that the row keeps its sum and the
    ratios of the values it keeps. Rows without zeros are returned as they
    are. The same values, bit for bit, as the R package's ``replace_zeros()``.

    Parameters
    ----------
    posterior : array-like (N x K) or fitted scikit-learn mixture
        As for :func:`merge_hierarchy` (a mixture with ``X=``).
    delta : float, optional
        The value given to zeros; by default 0.65 times the smallest value
        kept, but no smaller than the smallest normal double.
    X : array-like, optional
        The observations, with a fitted mixture as ``posterior``.

    Returns
    -------
    numpy.ndarray
        An N x K float64 array in Fortran order (a new one).

    Raises
    ------
    ValueError
        When ``delta`` times the zeros of a row is not less than the sum of
        its other values.
    """
    from ._posterior import as_posterior

    p, _ = as_posterior(posterior, "posterior", X)
    p = p.copy(order="F")
    zero = np.abs(p) < SMALLEST_NORMAL
    delta = _default_delta(p, zero) if delta is None else _check_delta(delta)
    z = zero.sum(axis=1)
    rows = np.flatnonzero(z > 0)
    if rows.size == 0:
        return p
    kept = np.where(zero[rows], 0.0, p[rows])
    s = _row_sums(kept)
    over = np.flatnonzero(~(z[rows] * delta < s))
    if over.size:
        i, s_i = rows[over[0]], s[over[0]]
        raise ValueError(
            "`delta` times the number of zeros of a row must be less than the sum of its "
            f"other values; row {i} has {z[i]} zeros and other values summing to "
            f"{s_i:g}, so `delta` must be less than {s_i / z[i]:g}, not {delta:g}."
        )
    scale = 1 - z[rows] * delta / s
    p[rows] = np.where(zero[rows], delta, kept * scale[:, None])
    return p


def _row_sums(x):
    """Row sums accumulated column by column in extended precision, as R's
    rowSums() forms them, so that the result is R's to the bit."""
    total = np.zeros(x.shape[0], dtype=np.longdouble)
    for j in range(x.shape[1]):
        total += x[:, j]
    return total.astype(np.float64)


def _default_delta(p, zero):
    kept = p[~zero & (p > 0)]
    if kept.size == 0:
        raise ValueError("`posterior` must have a positive value for the default `delta`.")
    return max(0.65 * float(kept.min()), float(SMALLEST_NORMAL))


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


def warn_zeros(found, p, score, arg="posterior", stacklevel=4):
    """Warns when the native checks found exact zeros in p and the score
    takes log ratios of them."""
    zeros = found["zeros"]
    if zeros == 0 or score not in LOG_RATIO_SCORES:
        return
    warnings.warn(
        f"`{arg}` has {zeros} exact zero{'' if zeros == 1 else 's'} "
        f"({100 * zeros / p.size:.2g}% of its cells); with score \"{score}\" each makes a "
        "log ratio infinite, so criteria of the pairs it touches are not finite. "
        f"kelvra.replace_zeros({arg}) replaces them.",
        ZeroWarning,
        stacklevel=stacklevel,
    )


def zero_remedy(p, score=None):
    """The cause and remedy of a failure or a criterion that is not finite
    that may follow from the zeros of p, as a sentence to append to its
    message; "" when it does not. Without a score (a run that failed,
    whatever its criterion) every zero counts."""
    if p is None or (score is not None and score not in LOG_RATIO_SCORES):
        return ""
    zeros = int(np.count_nonzero(p == 0))
    if zeros == 0:
        return ""
    return (f" The posterior has {zeros} exact zero{'' if zeros == 1 else 's'}, whose log "
            "ratios are infinite; kelvra.replace_zeros() replaces them.")
