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
