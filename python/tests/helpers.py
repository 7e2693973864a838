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
