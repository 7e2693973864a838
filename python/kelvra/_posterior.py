"""The posterior matrix of a call: from an array-like or a fitted
scikit-learn mixture, as a checked N x K float64 array in Fortran order."""

import numpy as np

from ._checks import check_posterior, describe
from ._threads import threads as default_threads
from .zeros import warn_zeros


def is_mixture(x):
    """A fitted scikit-learn mixture (or anything with its interface)."""
    return hasattr(x, "predict_proba") and hasattr(x, "n_components")


def component_names(x, k):
    """The column names of a data frame, else "0" to "K-1"."""
    columns = getattr(x, "columns", None)
    if columns is not None and len(columns) == k:
        names = [str(c) for c in columns]
        if len(set(names)) == k:
            return names
    return [str(j) for j in range(k)]


def posterior_of_mixture(fit, X, arg="X"):
    """The posterior of observations X under a fitted mixture."""
    if X is None:
        raise ValueError(
            f"`{arg}` must be given with a fitted mixture: its posterior is "
            f"predict_proba({arg})."
        )
    try:
        return fit.predict_proba(X)
    except Exception as e:  # scikit-learn's own wording, with what must hold first
        if type(e).__name__ == "NotFittedError":
            raise ValueError("the mixture must be fitted before its components can be merged") from e
        raise


def as_posterior(x, arg="posterior", X=None, threads=None, score=None, copy=False):
    """(p, fit): the posterior and the fitted mixture (or None). p is x
    itself when x is an aligned float64 array in Fortran order and `copy`
    is false; otherwise an array of its own. Its values are checked on
    `threads` threads, or left to the caller when threads is False (the
    engine's checked run looks at them); its zeros are warned of when
    `score` takes log ratios."""
    fit = None
    if is_mixture(x):
        fit = x
        x = posterior_of_mixture(fit, X)
    elif X is not None:
        raise ValueError(f"`X` is only taken with a fitted mixture; `{arg}` is a posterior matrix.")
    if isinstance(x, (str, bytes, dict)) or x is None:
        raise TypeError(
            f"`{arg}` must be a 2-D array of posterior probabilities (N x K) or a "
            f"fitted scikit-learn mixture, not {describe(x)}."
        )
    try:
        a = np.asarray(x)
    except Exception as e:
        raise TypeError(f"`{arg}` must be a 2-D array of numbers, not {describe(x)}.") from e
    if a.dtype.kind not in "biuf":
        raise TypeError(f"`{arg}` must hold real numbers, not values of dtype {a.dtype}.")
    if a.ndim != 2:
        raise ValueError(f"`{arg}` must be a 2-D array (N x K), not {a.ndim}-D.")
    if a.shape[1] == 0:
        raise ValueError(f"`{arg}` must have at least one column (one per component).")
    if a.shape[0] == 0:
        raise ValueError(f"`{arg}` must have at least one row (one per observation).")
    # an array made here from a list is nobody else's
    p = _engine_array(a, copy and not isinstance(x, (list, tuple)))
    if threads is not False:
        found = check_posterior(p, arg, default_threads() if threads is None else threads)
        warn_zeros(found, p, score, arg, stacklevel=4, fit=fit)
    return p, fit


def _engine_array(a, copy):
    """a as the engine reads it: float64 in native byte order, Fortran
    order, aligned; a copy when `copy`, else a itself where it already is
    so. In one pass either way: a conversion makes new, aligned storage."""
    if copy:
        return np.array(a, dtype=np.float64, order="F", copy=True)
    p = np.asfortranarray(a, dtype=np.float64)
    # a view into a buffer at an odd offset, which no conversion touched
    return p if p.flags.aligned else np.array(p, order="F", copy=True)
