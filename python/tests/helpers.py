import numpy as np


def same(x, y):
    """Identical doubles: every bit, NaN matching NaN (payloads aside)."""
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    if x.shape != y.shape:
        return False
    nx, ny = np.isnan(x), np.isnan(y)
    if not np.array_equal(nx, ny):
        return False
    return np.array_equal(x[~nx].view(np.int64), y[~ny].view(np.int64))


def full_covariances(fit):
    """A fitted scikit-learn Gaussian mixture's covariances as K full d x d
    matrices, written out plainly for each covariance type."""
    cov, k, d = fit.covariances_, fit.n_components, fit.means_.shape[1]
    return np.array({
        "full": lambda: list(cov),
        "tied": lambda: [cov] * k,
        "diag": lambda: [np.diag(v) for v in cov],
        "spherical": lambda: [np.diag(np.full(d, v)) for v in cov],
    }[fit.covariance_type]())


def plain_levels(first, second, k):
    """The partitions after 0, 1, ... merges of k components (element j has
    k - j clusters), replayed by the column rule: a merge's union takes the
    lower position, the higher one goes."""
    level = [[c] for c in range(k)]
    out = [level]
    for a, b in zip(first, second):
        lo, hi = min(a, b), max(a, b)
        level = [sorted(level[a] + level[b]) if j == lo else c
                 for j, c in enumerate(level) if j != hi]
        out.append(level)
    return out


def split_groups(rows, seed):
    """Three groups of `rows` observations, each split between two
    components of its own (posteriors 0.4 to 0.6): the suggested k is 3."""
    u = np.random.default_rng(seed).uniform(0.4, 0.6, 3 * rows)
    p = np.zeros((3 * rows, 6))
    for g in range(3):
        at = slice(rows * g, rows * g + rows)
        p[at, 2 * g], p[at, 2 * g + 1] = u[at], 1 - u[at]
    return p
