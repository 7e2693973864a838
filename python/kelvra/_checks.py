"""Argument checks shared by the public functions. Each raises TypeError for
the wrong kind of argument and ValueError for a wrong value, with a message
that names the argument and says what must hold."""

import numbers
import warnings

import numpy as np

WEIGHTS = ("cnst", "prop", "dich")
SCORES = ("entr", "demp", "demp.mod", "coda", "coda.norm", "prop")


def describe(value):
    """A short, one-line description of a bad value for a message."""
    if value is None:
        return "None"
    if isinstance(value, str):
        text = value if len(value) <= 40 else value[:37] + "..."
        return '"' + text.encode("unicode_escape").decode("ascii").replace('"', '\\"') + '"'
    if isinstance(value, (bool, np.bool_)):
        return repr(bool(value))
    if isinstance(value, numbers.Number):
        return repr(value.item() if isinstance(value, np.generic) else value)
    if isinstance(value, np.ndarray):
        return f"an array of shape {value.shape}"
    return f"an object of type {type(value).__name__}"


def quoted(names):
    return ", ".join(f'"{n}"' for n in names)


def check_choice(value, valid, arg):
    """One of the method names `valid`, exactly."""
    if isinstance(value, str) and value in valid:
        return value
    text = f"`{arg}` must be one of {quoted(valid)}, not {describe(value)}."
    raise (ValueError if isinstance(value, str) else TypeError)(text)


def is_whole(value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        return False
    return bool(np.isfinite(value)) and float(value) == round(float(value))


def check_whole(value, arg, low, high=None):
    """A whole number from `low` (to `high`), as an int."""
    if high is None:
        what = f"a whole number of at least {low}"
    else:
        what = f"a whole number between {low} and {high}"
    text = f"`{arg}` must be {what}, not {describe(value)}."
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(text)
    if not is_whole(value) or value < low or (high is not None and value > high):
        raise ValueError(text)
    return int(value)


def check_threads(threads):
    return check_whole(threads, "threads", 1)


def check_k(k, n_components):
    return check_whole(k, "k", 1, n_components)


def check_progress(progress):
    if progress is None or isinstance(progress, (bool, np.bool_)):
        return progress
    raise TypeError(f"`progress` must be True, False or None, not {describe(progress)}.")


def check_posterior(p, arg):
    """Refuses what is not a posterior of probabilities (NaN, infinities,
    values outside [0, 1]) and warns for rows that do not sum to 1. `p` is
    an N x K float64 array with N, K >= 1; positions are 0-based."""
    n, k = p.shape
    # min() and max() read the matrix once each and allocate nothing; the
    # first bad cell is looked for only when there is one
    lo, hi = p.min(), p.max()
    if np.isnan(lo) or np.isnan(hi):
        col, row = _first(np.isnan(p))
        raise ValueError(
            f"`{arg}` must not contain NaN; the first is in row {row}, column {col}."
        )
    # a sum of probabilities may pass 1 by a rounding step or two
    if lo < 0 or hi > 1 + 1e-12:
        col, row = _first(~((p >= 0) & (p <= 1 + 1e-12)))
        raise ValueError(
            f"`{arg}` must hold probabilities, from 0 to 1; column {col} has "
            f"{_number(p[row, col], 7)} in row {row}."
        )
    # row order: column after column, as a plain loop over a row adds them
    sums = p[:, 0].copy()
    for j in range(1, k):
        sums += p[:, j]
    off = np.flatnonzero(~_sums_to_one(sums, k))
    if off.size:
        warnings.warn(
            f"{off.size} of the {n} rows of `{arg}` do not sum to 1 (row {off[0]} sums "
            f"to {_number(sums[off[0]])}); they are used as given.",
            UserWarning,
            stacklevel=4,
        )


def _sums_to_one(s, k):
    """Whether row sums s of k values are 1 as far as values rounded to three
    decimals can tell (0.0005 each); a row off by 1% or more never is."""
    off = np.abs(s - 1.0)
    return (off < 0.01) & (off <= 0.0005 * k + 1e-12)


def _first(mask):
    """(column, row) of the first True in column-major order."""
    col = int(np.argmax(mask.any(axis=0)))
    return col, int(np.argmax(mask[:, col]))


def _number(x, digits=6):
    """A double as R prints it with so many significant digits."""
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "Inf" if x > 0 else "-Inf"
    return "%.*g" % (digits, x)
