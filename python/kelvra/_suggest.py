"""The number of clusters suggested by the elbow rule of entropy merging,
or by a cutoff on the merge criteria."""

import numbers
import warnings

import numpy as np

from . import _engine
from ._checks import check_whole, describe
from .gaussian import CUTOFFS


def suggest_k(criterion, k, remedy="", joined=None):
    """The break point k0 (2 to K-1) of the continuous two-segment linear
    fit, by least squares, to the running total of the criteria from K
    clusters down to k, for k = 1 .. K; the smallest of equally good fits.
    The fit is against k, or with `joined` (the observations each merge
    joins) against the cumulative count of observations merged down to k.
    K for K below 3. When a criterion is not finite, the rule takes the
    merges before the first such one, with a warning; None when fewer than
    three levels are reached by them. `remedy` ends the warning's text."""
    if joined is not None:
        joined = np.asarray(joined, dtype=float)
    suggested, step = _engine.suggest_elbow(criterion, int(k), joined)
    if not step:
        return suggested
    # levels K down to K - step + 1 are reached
    where = f"at step {step} (from {k - step + 1} to {k - step} clusters)"
    if suggested is None:
        warnings.warn(
            f"`h` has a merge criterion that is not finite {where}, so fewer than three "
            "levels have a running total; no number of clusters is suggested."
            + remedy,
            UserWarning, stacklevel=3)
        return None
    warnings.warn(
        f"`h` has a merge criterion that is not finite {where}; k is suggested from the "
        f"merges before it ({k} down to {k - step + 1} clusters)." + remedy,
        UserWarning, stacklevel=3)
    return suggested


def suggest_by_cutoff(merges, cutoff):
    """Hennig's rule: the clusters left when the first merge whose criterion
    is below `cutoff` (or NaN) is not made; 1 when every merge is made."""
    return _engine.suggest_cutoff(merges["criterion"], merges.size + 1, cutoff)


def cutoff_for(cutoff, criterion):
    """The checked `cutoff`, by default Hennig's for the Gaussian `criterion`."""
    if cutoff is None:
        if criterion is None:
            raise ValueError(
                "`cutoff` must be given for the \"cutoff\" rule on a hierarchy of weight and "
                "score; defaults exist for the Gaussian criteria only."
            )
        return CUTOFFS[criterion]
    return check_cutoff(cutoff)


def check_cutoff(cutoff):
    """A single number, as a float."""
    text = f"`cutoff` must be a single number, not {describe(cutoff)}."
    if isinstance(cutoff, (bool, np.bool_)) or not isinstance(cutoff, numbers.Real):
        raise TypeError(text)
    if np.isnan(cutoff):
        raise ValueError(text)
    return float(cutoff)


def check_pvalue_cutoff(cutoff, rule):
    """A p-value from 0 to 1, as a float: one outside would stop never or
    at once, whatever the test."""
    cutoff = check_cutoff(cutoff)
    if not 0 <= cutoff <= 1:
        raise ValueError(
            f'`cutoff` of `rule="{rule}"` is a p-value and must be between 0 and 1, not '
            f"{describe(cutoff)}.")
    return cutoff


# the draws are counted in 32-bit integers, as R counts them
MOST_DRAWS = 2**31 - 1


def check_draws(M, default):
    """The number of random draws `M` (`default` for None), as an int."""
    given = default if M is None else M
    M = check_whole(given, "M", 1)
    if M > MOST_DRAWS:
        raise ValueError(
            f"`M` must be a whole number of at most {MOST_DRAWS}, not {describe(given)}.")
    return M
