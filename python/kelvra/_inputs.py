"""The checks and input forms merge_hierarchy() and criterion_matrix() share:
the methods, min_mass and the components it leaves out, a sparse posterior,
the observations a hierarchy keeps."""

from __future__ import annotations

import numbers
import warnings
from copy import deepcopy

import numpy as np

from ._checks import SCORES, WEIGHTS, check_choice, check_progress, describe
from ._sparse import sparse_posterior
from ._threads import check_threads
from ._threads import threads as default_threads


def check_methods(weight, score, threads, progress):
    """weight, score, threads (the default when None) and progress, checked."""
    weight = check_choice(weight, WEIGHTS, "weight")
    score = check_choice(score, SCORES, "score")
    threads = default_threads() if threads is None else check_threads(threads)
    return weight, score, threads, check_progress(progress)


def check_min_mass(min_mass):
    """min_mass as a float: a finite number of at least 0."""
    text = ("`min_mass` must be a finite number of at least 0 (0 keeps every component), "
            f"not {describe(min_mass)}.")
    if isinstance(min_mass, (bool, np.bool_)) or not isinstance(min_mass, numbers.Real):
        raise TypeError(text)
    if not np.isfinite(min_mass) or min_mass < 0:
        raise ValueError(text)
    return float(min_mass)


def warn_left_out(left_out, k, min_mass, fitted):
    # a fit's user passed a mixture, not a posterior
    what = "the fitted mixture" if fitted else "`posterior`"
    if len(left_out) == k:
        raise ValueError(
            f"{what} must have a component whose posterior mass (its column's sum) is at "
            f"least `min_mass` = {min_mass:g}; none of its {k} has. Give a smaller `min_mass`, "
            "or 0 to keep every component."
        )
    one = len(left_out) == 1
    warnings.warn(
        f"Component{'' if one else 's'} {', '.join(left_out)} of {what} left out: "
        f"{'its' if one else 'each one' + chr(39) + 's'} posterior mass (column sum) is below "
        f"`min_mass` = {min_mass:g}, less than that many observations. Give `min_mass=0` to "
        "keep every component.",
        UserWarning, stacklevel=3)


def sparse_input(posterior, weight, score, X, log_posterior, copy=False):
    """A scipy.sparse posterior in the form the engine reads, refused where
    the sparse path does not go."""
    if X is not None:
        raise ValueError("`X` is only taken with a fitted mixture; `posterior` is a "
                         "posterior matrix.")
    if log_posterior is not None and log_posterior is not False:
        raise ValueError("`log_posterior` goes with a dense `posterior`; a sparse "
                         "posterior's zeros have no finite log.")
    p = sparse_posterior(posterior)
    # a private copy, as for a dense posterior
    return p.copy() if copy and p is posterior else p


def keep_data(h, X, copy):
    """The observations of a fit, for bootstrap_hierarchy() and the rules
    that test them to refit it on resamples. With `copy`, private copies of
    them and of the fit: changing X or refitting the mixture afterwards
    changes nothing the hierarchy gives."""
    if h.fit is None:
        return h
    h.data = X
    if copy:
        h.fit = deepcopy(h.fit)
        h.data = read_only(X.copy() if hasattr(X, "copy") else deepcopy(X))
    return h


def read_only(x):
    if isinstance(x, np.ndarray):
        x.flags.writeable = False
    return x
