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
    if isinstance(value, type):
        return f"the class {value.__name__}"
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


def check_random_state(random_state):
    """A seed for numpy's generators: None, a whole number of at least 0
    (as an int), a SeedSequence or a Generator."""
    if random_state is None or isinstance(random_state,
                                          (np.random.SeedSequence, np.random.Generator)):
        return random_state
    if isinstance(random_state, numbers.Integral) and not isinstance(random_state, bool) \
            and random_state >= 0:
        return int(random_state)
    raise TypeError(
        "`random_state` must be None, a whole number of at least 0, a numpy SeedSequence "
        f"or a numpy Generator, not {describe(random_state)}."
    )


def check_k(k, n_components):
    return check_whole(k, "k", 1, n_components)


def check_progress(progress):
    if progress is None or isinstance(progress, (bool, np.bool_)):
        return progress
    raise TypeError(f"`progress` must be True, False or None, not {describe(progress)}.")


def check_flag(value, arg):
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"`{arg}` must be True or False, not {describe(value)}.")


def check_weights(weights, n):
    """Observation weights as the engine takes them: None for none, or a
    read-only float64 copy of the n weights, which must be finite,
    non-negative and not all 0. Positions in messages are 0-based."""
    if weights is None:
        return None
    a = np.asarray(weights) if not isinstance(weights, (str, bytes)) else None
    if a is None or a.ndim != 1 or a.dtype.kind not in "iuf":
        raise TypeError("`weights` must be a 1-D array of numbers, one weight per "
                        f"observation, not {describe(weights)}.")
    if a.shape[0] != n:
        raise ValueError(f"`weights` must have one weight per observation ({n}), "
                         f"not {a.shape[0]}.")
    u = np.array(a, dtype=np.float64)
    bad = np.flatnonzero(~(np.isfinite(u) & (u >= 0)))
    if bad.size:
        raise ValueError("`weights` must be finite and non-negative; "
                         f"weights[{bad[0]}] is {describe(u[bad[0]])}.")
    if not np.any(u > 0):
        raise ValueError("`weights` must not all be zero.")
    u.flags.writeable = False
    return u


def refuse_weights(what):
    """Weights go with the built-in weight and score methods only."""
    raise ValueError("`weights` go with the built-in weight and score methods; "
                     f"{what} take no observation weights.")


def refuse_sparse_weights(weights):
    """The sparse engine takes no observation weights yet."""
    if weights is not None:
        raise ValueError("`weights` go with a dense posterior only for now: the engine of "
                         "sparse posteriors takes no observation weights; give "
                         "`posterior.toarray()` to weight its rows.")


def check_posterior(p, arg, threads):
    """Checks the N x K float64 posterior p (N, K >= 1) in the engine's
    native pass on `threads` threads: raises or warns as report_checks().
    Returns what the pass found."""
    from . import _engine

    found = _engine.check(p, threads)
    report_checks(found, p, arg, stacklevel=5)
    return found


def report_checks(found, p, arg, stacklevel=4):
    """Raises or warns for what the native input checks found in p (N x K):
    NaN, a value outside [0, 1] or an infinity refuse it; rows that do not
    sum to 1 give a warning. Positions are 0-based."""
    n = p.shape[0]
    if found["nan"] >= 0:
        col, row = divmod(found["nan"], n)
        raise ValueError(
            f"`{arg}` must not contain NaN; the first is in row {row}, column {col}."
        )
    if found["outside"] >= 0:
        col, row = divmod(found["outside"], n)
        raise ValueError(
            f"`{arg}` must hold probabilities, from 0 to 1; column {col} has "
            f"{_number(p[row, col], 7)} in row {row}."
        )
    if found["rows_off"]:
        warnings.warn(
            f"{found['rows_off']} of the {n} rows of `{arg}` do not sum to 1 (row "
            f"{found['first_row_off']} sums to {_number(found['first_row_sum'])}); they are "
            "used as given.",
            UserWarning,
            stacklevel=stacklevel,
        )


def _number(x, digits=6):
    """A double as R prints it with so many significant digits."""
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "Inf" if x > 0 else "-Inf"
    return "%.*g" % (digits, x)
