"""The number of clusters suggested by the elbow rule of entropy merging."""

import warnings

from . import _engine


def suggest_k(criterion, k, remedy=""):
    """The break point k0 (2 to K-1) of the continuous two-segment linear
    fit, by least squares, to the running total of the criteria from K
    clusters down to k, for k = 1 .. K; the smallest of equally good fits.
    K for K below 3. When a criterion is not finite, the rule takes the
    merges before the first such one, with a warning; None when fewer than
    three levels are reached by them. `remedy` ends the warning's text."""
    suggested, step = _engine.suggest_elbow(criterion, int(k))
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
