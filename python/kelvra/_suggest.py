"""The number of clusters suggested by the elbow rule of entropy merging."""

import warnings

import numpy as np


def suggest_k(criterion, k):
    """The break point k0 (2 to K-1) of the continuous two-segment linear
    fit, by least squares, to the running total of the criteria from K
    clusters down to k, for k = 1 .. K; the smallest of equally good fits.
    K for K below 3; None with a warning when a criterion is not finite."""
    if k < 3:
        return int(k)
    criterion = np.asarray(criterion, dtype=np.float64)
    if not np.all(np.isfinite(criterion)):
        warnings.warn(
            "`h` has merge criteria that are not finite; no number of clusters is suggested.",
            UserWarning,
            stacklevel=3,
        )
        return None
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
