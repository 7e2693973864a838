"""Hard clusterings as Gaussian components: each cluster's share of the
observations, mean and covariance, for merge_hierarchy(criterion=...)."""

from typing import Any

import numpy as np

from . import _engine
from ._checks import describe


class GaussianComponents(dict):
    """The Gaussian components of a hard clustering, a mapping that
    :func:`kelvra.merge_hierarchy` takes with ``criterion``. Keys:
    ``"weights"`` (K,), ``"means"`` (K, d), ``"covariances"`` (K, d, d),
    ``"posterior"`` (N, K, 0 or 1), ``"data"`` (N, d), ``"names"`` (the K
    labels), ``"counts"`` (K,), ``"ridge"`` (K,, lambda, 0 where none was
    added) and ``"ridge_scale"`` (d,)."""

    def __repr__(self) -> str:
        k, d = self["means"].shape
        lines = [f"Gaussian components of a hard clustering: {k} cluster{'s' if k != 1 else ''}"
                 f" of {self['data'].shape[0]} observations in {d} dimension"
                 f"{'s' if d != 1 else ''}"]
        for name, n, w, r in zip(self["names"], self["counts"], self["weights"], self["ridge"]):
            lines.append(f"  {name}: n={n} weight={w:.3g} ridge={r:.3g}")
        return "\n".join(lines)


def gaussian_components(data: Any, labels: Any) -> GaussianComponents:
    """The clusters of a hard clustering as Gaussian components.

    Each cluster's Gaussian is the one a mixture's M-step gives for weights
    1 on its observations: weight n_c / N, mean sum_i w x_i and the
    maximum-likelihood covariance sum_i (sqrt(w) (x_i - m))(sqrt(w) (x_i -
    m))' with w = 1 / n_c (divided by n_c, not n_c - 1, as scikit-learn's
    and mclust's fitted covariances are), each sum over the cluster's rows
    in order: the R package's ``gaussian_components()``, bit for bit.

    A singular covariance (a cluster of at most d observations, or a
    variable constant or collinear in it: a Cholesky pivot at most 1e-10 of
    its diagonal entry or 1e-14 of s_j) gets a ridge: lambda * s_j added to
    diagonal entry j, s_j the whole data's variance along j (1 where the
    variable takes one value), lambda the first of 1e-6, 1e-5, ..., 1e6
    that leaves it not singular. ``"ridge"`` says which clusters got one.

    Parameters
    ----------
    data : array-like (N x d)
        The observations, finite numbers (a 1-D array in one dimension).
    labels : array-like (N,) or fitted KMeans
        The cluster of each row, without missing values (None or NaN), or a
        fitted scikit-learn ``KMeans`` (or any estimator with ``labels_``)
        of ``data``. The components are the sorted distinct labels, named
        by them.

    Returns
    -------
    GaussianComponents
        A mapping ``merge_hierarchy(g, criterion=...)`` merges, with
        ``merged="data"``, ``criterion="demp"`` and the dip rules served by
        its ``"data"`` and 0/1 ``"posterior"`` (N x K values).
    """
    if hasattr(labels, "labels_") and hasattr(labels, "fit"):
        labels = labels.labels_
    x = _data(data)
    names, codes = _classes(labels, x.shape[0])
    pro, mean, sigma, ridge, scale = _engine.class_gaussians(x, codes, len(names))
    k = len(names)
    posterior = np.zeros((x.shape[0], k), order="F")
    posterior[np.arange(x.shape[0]), codes] = 1.0
    return GaussianComponents(
        weights=pro, means=np.ascontiguousarray(mean.T),
        covariances=np.ascontiguousarray(sigma.transpose(2, 0, 1)), posterior=posterior,
        data=x, names=[str(n) for n in names], counts=np.bincount(codes, minlength=k),
        ridge=ridge, ridge_scale=scale)


def _data(data):
    try:
        x = np.array(data, dtype=np.float64, order="F")
    except (TypeError, ValueError) as e:
        raise TypeError(f"`data` must be an array of numbers, not {describe(data)}.") from e
    if x.ndim == 1:
        x = x.reshape(-1, 1, order="F")
    if x.ndim != 2 or x.shape[0] == 0 or x.shape[1] == 0 or not np.isfinite(x).all():
        raise ValueError(
            "`data` must be a 2-D array of finite numbers with at least one row and column."
        )
    return x


def _classes(labels, n):
    """The sorted distinct labels and each row's 0-based code (int32)."""
    if isinstance(labels, (str, bytes)) or not hasattr(labels, "__len__"):
        raise TypeError(f"`labels` must be a 1-D array of cluster labels or a fitted KMeans, "
                        f"not {describe(labels)}.")
    values = np.asarray(labels, dtype=object) if any(v is None for v in labels) else \
        np.asarray(labels)
    if values.ndim != 1:
        raise ValueError(f"`labels` must be 1-D, one label per row of `data`, not an array of "
                         f"shape {values.shape}.")
    if values.shape[0] != n:
        raise ValueError(f"`labels` must hold one label per row of `data` ({n}), not "
                         f"{values.shape[0]}.")
    if values.dtype.kind == "f":
        missing = np.flatnonzero(np.isnan(values))
    elif values.dtype.kind == "O":
        missing = [i for i, v in enumerate(values)
                   if v is None or (isinstance(v, float) and v != v)]
    else:
        missing = []
    if len(missing):
        raise ValueError(f"`labels` must have no missing value; element {missing[0]} is "
                         f"{values[missing[0]]}.")
    names, codes = np.unique(values, return_inverse=True)
    return names, np.ascontiguousarray(codes.reshape(-1), dtype=np.int32)
