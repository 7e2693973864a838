"""The number of clusters suggested by the elbow rule of entropy merging,
or by a cutoff on the merge criteria."""

import numbers
import warnings

import numpy as np

from ._checks import describe
from .gaussian import CUTOFFS


def suggest_k(criterion, k, remedy=""):
    """The break point k0 (2 to K-1) of the continuous two-segment linear
    fit, by least squares, to the running total of the criteria from K
    clusters down to k, for k = 1 .. K; the smallest of equally good fits.
    K for K below 3. When a criterion is not finite, the rule takes the
    merges before the first such one, with a warning; None when fewer than
    three levels are reached by them. `remedy` ends the warning's text."""
    if k < 3:
        return int(k)
    criterion = np.asarray(criterion, dtype=np.float64)
    bad = np.flatnonzero(~np.isfinite(criterion))
    if bad.size:
        step = int(bad[0]) + 1  # levels K down to K - step + 1 are reached
        where = f"at step {step} (from {k - step + 1} to {k - step} clusters)"
        if step < 3:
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
        return _elbow(criterion[: step - 1]) + k - step
    return _elbow(criterion)


def _elbow(criterion):
    """The best break point of the running total of `criterion`, the merges
    from K = len(criterion) + 1 clusters down to 1 (K >= 3)."""
    k = criterion.size + 1
    # total[k - 1]: the criteria summed over the merges from K down to k
    total = np.append(np.cumsum(criterion)[::-1], 0.0)
    ks = np.arange(1, k + 1, dtype=np.float64)
    breaks = np.arange(2, k)
    rss = np.empty(breaks.size)
    for i, k0 in enumerate(breaks):
        design = np.column_stack([np.ones(k), np.minimum(ks - k0, 0), np.maximum(ks - k0, 0)])
        fit, *_ = np.linalg.lstsq(design, total, rcond=None)
        rss[i] = np.sum((total - design @ fit) ** 2)
    # rounding must not decide between fits that are equally good
    scale = np.sum((total - np.mean(total)) ** 2)
    return int(breaks[np.flatnonzero(rss <= rss.min() + 1e-10 * scale)[0]])


def suggest_by_cutoff(merges, cutoff):
    """Hennig's rule: the clusters left when the first merge whose criterion
    is below `cutoff` (or NaN) is not made; 1 when every merge is made."""
    criterion = merges["criterion"]
    stop = np.flatnonzero(np.isnan(criterion) | (criterion < cutoff))
    return 1 if stop.size == 0 else int(merges["clusters"][stop[0]])


def cutoff_for(cutoff, criterion):
    """The checked `cutoff`, by default Hennig's for the Gaussian `criterion`."""
    if cutoff is None:
        if criterion is None:
            raise ValueError(
                "`cutoff` must be given for the \"cutoff\" rule on a hierarchy of weight and "
                "score; defaults exist for the Gaussian criteria only."
            )
        return CUTOFFS[criterion]
    text = f"`cutoff` must be a single number, not {describe(cutoff)}."
    if isinstance(cutoff, (bool, np.bool_)) or not isinstance(cutoff, numbers.Real):
        raise TypeError(text)
    if np.isnan(cutoff):
        raise ValueError(text)
    return float(cutoff)
