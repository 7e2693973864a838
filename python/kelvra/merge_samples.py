"""Many samples, one hierarchy: the components of per-sample Gaussian fits
pooled into one mixture and merged into shared clusters, with what each
sample holds of them. The numbers are the R package's, bit for bit."""

import math
from collections.abc import Mapping
from copy import deepcopy
from typing import Any, Dict, Optional

import numpy as np

from . import _engine
from ._checks import check_choice, describe, quoted
from ._posterior import is_mixture, mapping_posterior, mixture_of, posterior_of_mixture
from ._threads import check_threads
from ._threads import threads as default_threads
from .gaussian import (_core_arrays, _numbers, check_criterion, gaussian_merges,
                       gaussian_parameters, mapping_names)
from .hierarchy import Hierarchy
from .log_posterior import log_posterior


def merge_samples(fits: Any, criterion: str = "bhat", sample_weights: Any = "equal",
                  merged: str = "moments", data: Any = None,
                  threads: Optional[int] = None,
                  progress: Optional[bool] = None) -> Hierarchy:
    """Merge the components of many samples' Gaussian fits into one
    hierarchy of shared clusters.

    The components of all the fits are pooled into one Gaussian mixture,
    each sample's weights scaled by its sample's weight, and merged by a
    Gaussian criterion as :func:`kelvra.merge_hierarchy` merges one
    mixture. The leaves are named ``"sample:component"``. One sample of
    weight 1 gives the hierarchy of ``merge_hierarchy(fit,
    criterion=...)``, merge for merge.

    Parameters
    ----------
    fits : mapping of str to fit
        One fit per sample, named by the sample (not empty, each name once):
        a fitted scikit-learn ``GaussianMixture`` or
        ``BayesianGaussianMixture``, or a mapping ``{"weights", "means",
        "covariances"}`` (optionally ``"posterior"``), as
        ``merge_hierarchy(criterion=...)`` takes them. Every fit must have
        the same dimension.
    criterion : {"bhat", "ridge.ratio", "ridge.uni"}
        ``"demp"`` is refused: it compares components through one
        posterior of all the observations, which per-sample fits do not
        have.
    sample_weights : "equal", "size", or numbers
        ``"equal"``: every sample the weight 1/S. ``"size"``: by its number
        of observations, the rows of its ``data`` or of its mapping's
        ``"posterior"`` (a scikit-learn fit does not say it). Numbers:
        positive and finite, a mapping by sample or a sequence in the
        order of ``fits``; scaled to sum to 1.
    merged : {"moments", "data"}
        As for :func:`kelvra.merge_hierarchy`. ``"data"`` needs every
        sample's observations and posterior; the observations are stacked
        in the order of ``fits``, each weighted by its own fit's posterior.
    data : mapping of str to array-like (N_s x d), optional
        Observations of some samples, kept for ``"size"``, ``merged="data"``
        and :func:`sample_labels`; a scikit-learn fit's posterior of them is
        its ``predict_proba``.
    threads : int, optional
        Threads for the criteria, as for :func:`kelvra.merge_hierarchy`;
        results are the same for every count.
    progress : bool, optional
        As for :func:`kelvra.merge_hierarchy`.

    Returns
    -------
    Hierarchy
        With ``samples`` (the names), ``sample_weights`` (a dict, summing
        to 1), ``weights_rule`` (``"equal"``, ``"size"`` or ``"numeric"``:
        how they were given), ``leaves`` (a dict of columns ``leaf``, ``sample``,
        ``component``, ``weight``: its weight in the pooled mixture),
        ``fits`` and ``sample_data`` (copies of those given).
    """
    criterion = check_criterion(criterion)
    if criterion == "demp":
        raise ValueError(
            "`criterion` must be \"bhat\", \"ridge.ratio\" or \"ridge.uni\" for the fits of "
            "several samples: \"demp\" compares components through one posterior of all the "
            "observations, which per-sample fits do not have."
        )
    merged = check_choice(merged, ("moments", "data"), "merged")
    samples = _check_names(fits)
    fits = {s: deepcopy(mixture_of(fits[s])) for s in samples}
    gs = {s: gaussian_parameters(fits[s], f'fits["{s}"]') for s in samples}
    _check_dimensions(gs)
    d = next(iter(gs.values()))["means"].shape[1]
    given = _sample_data(data, samples, d)
    w = _weights(sample_weights, fits, gs, given)
    pooled, leaves = _pooled(gs, w, fits)
    stacked = None
    if merged == "data":
        pooled["posterior"], stacked = _stacked(fits, gs, given)
    threads = default_threads() if threads is None else check_threads(threads)
    a, b, value, g, p, _ = gaussian_merges(pooled, criterion, progress, merged=merged,
                                           data=stacked, threads=threads)
    h = Hierarchy(p, a, b, value, None, None, "sum", leaves["leaf"], None, criterion, g)
    h.merged = merged
    h.data = stacked
    h.samples = samples
    h.sample_weights = dict(zip(samples, w))
    h.weights_rule = sample_weights if isinstance(sample_weights, str) else "numeric"
    h.leaves = leaves
    h.fits = fits
    h.sample_gaussians = gs
    h.sample_data = given
    return h


def _check_names(fits):
    if not isinstance(fits, Mapping) or len(fits) == 0:
        raise TypeError(
            f"`fits` must be a mapping of the samples' names to their fits, not {describe(fits)}."
        )
    names = list(fits)
    if not all(isinstance(s, str) and s != "" for s in names):
        raise ValueError("`fits` must name every sample: its keys must be non-empty strings.")
    return names


def _check_dimensions(gs):
    dims = {s: g["means"].shape[1] for s, g in gs.items()}
    first = next(iter(dims))
    for s, d in dims.items():
        if d != dims[first]:
            raise ValueError(
                f"every fit must have the same dimension: sample \"{first}\" has "
                f"{dims[first]}, sample \"{s}\" {d}."
            )


def _sample_data(data, samples, d):
    """The observations given for some samples, checked: {sample: N x d}."""
    if data is None:
        return {}
    if not isinstance(data, Mapping) or not all(s in samples for s in data):
        raise ValueError(
            f"`data` must be a mapping of observations by samples of `fits` ({quoted(samples)})."
        )
    out = {}
    for s in data:
        x = _numbers(data[s], f'data["{s}"]')
        if x.ndim == 1 and d == 1:
            x = x.reshape(-1, 1)
        if x.ndim != 2 or x.shape[1] != d or not np.isfinite(x).all():
            raise ValueError(
                f'`data["{s}"]` must be a 2-D array of finite numbers with one column per '
                f"dimension ({d}), not an array of shape {x.shape}."
            )
        # its own copy, as merge_hierarchy() keeps one: changing the caller's
        # array afterwards changes no label
        out[s] = np.array(x, order="F")
    return out


def _weights(sample_weights, fits, gs, given):
    samples = list(gs)
    s = len(samples)
    if isinstance(sample_weights, str) and sample_weights == "equal":
        return [1 / s] * s
    if isinstance(sample_weights, str) and sample_weights == "size":
        n = [_size(fits[x], gs[x], given.get(x)) for x in samples]
        missing = [x for x, m in zip(samples, n) if m is None]
        if missing:
            raise ValueError(
                "`sample_weights=\"size\"` needs each sample's number of observations, and "
                f"the fit of sample \"{missing[0]}\" does not say it: give its observations "
                "in `data` (or a mapping's \"posterior\"), or give the weights as numbers."
            )
        return _scaled(n)
    if isinstance(sample_weights, Mapping):
        if set(sample_weights) != set(samples):
            raise ValueError(
                f"`sample_weights` must be named by the samples of `fits` ({quoted(samples)}), "
                "once each."
            )
        sample_weights = [sample_weights[x] for x in samples]
    if isinstance(sample_weights, str):
        raise ValueError(
            "`sample_weights` must be \"equal\", \"size\" or numbers, one weight per sample, "
            f"not {describe(sample_weights)}."
        )
    w = _numbers(sample_weights, "sample_weights")
    if w.ndim != 1 or w.size != s or not (np.isfinite(w).all() and (w > 0).all()):
        raise ValueError(
            f"`sample_weights` must hold one positive, finite weight per sample ({s}), not "
            f"{describe(sample_weights)}."
        )
    return _scaled(w.tolist())


def _scaled(w):
    # the sum rounded once, as R's long double sum of a few weights rounds it
    total = math.fsum(w)
    return [float(x) / total for x in w]


def _size(fit, g, x):
    if x is not None:
        return x.shape[0]
    p = mapping_posterior(fit, g["weights"].size, "fit")
    return None if p is None else p.shape[0]


def _pooled(gs, w, fits):
    """The mapping of every sample's components, its weights scaled by the
    sample's, and the table of its leaves (named by a mapping's own names,
    as those of gaussian_components(), else numbered from 0)."""
    samples = list(gs)
    weights = np.concatenate([gs[s]["weights"] * w[i] for i, s in enumerate(samples)])
    leaves = {"leaf": [], "sample": [], "component": []}
    for s in samples:
        for name in mapping_names(fits[s], gs[s]["weights"].size):
            leaves["leaf"].append(f"{s}:{name}")
            leaves["sample"].append(s)
            leaves["component"].append(name)
    leaves["weight"] = weights
    pooled = {"weights": weights,
              "means": np.concatenate([gs[s]["means"] for s in samples]),
              "covariances": np.concatenate([gs[s]["covariances"] for s in samples])}
    return pooled, leaves


def _own_posterior(fit, g, x):
    """A sample's posterior: a fitted mixture's of its observations x, a
    mapping's own "posterior"; None when neither is at hand."""
    if is_mixture(fit):
        return None if x is None else np.asarray(posterior_of_mixture(fit, x), dtype=np.float64)
    return mapping_posterior(fit, g["weights"].size, "fit")


def _stacked(fits, gs, given):
    """The samples' posteriors block by block and their observations
    stacked, for merged="data"."""
    parts = []
    for s in gs:
        x = given.get(s)
        z = _own_posterior(fits[s], gs[s], x)
        if x is None or z is None:
            raise ValueError(
                f"`merged=\"data\"` needs the observations and the posterior of every sample: "
                f"give sample \"{s}\"'s observations in `data`"
                + ("" if is_mixture(fits[s]) else " and its mapping a \"posterior\"") + "."
            )
        if z.shape[0] != x.shape[0]:
            raise ValueError(
                f'`data["{s}"]` must have one row per row of its posterior ({z.shape[0]}), '
                f"not {x.shape[0]}."
            )
        parts.append((x, z))
    n = sum(x.shape[0] for x, _ in parts)
    k = sum(z.shape[1] for _, z in parts)
    posterior = np.zeros((n, k), order="F")
    row = col = 0
    for x, z in parts:
        posterior[row:row + z.shape[0], col:col + z.shape[1]] = z
        row, col = row + z.shape[0], col + z.shape[1]
    return posterior, np.asfortranarray(np.concatenate([x for x, _ in parts]))


def _check_samples(h):
    if not isinstance(h, Hierarchy) or not hasattr(h, "samples"):
        raise TypeError(
            f"`h` must be a hierarchy of several samples made by merge_samples(), not {describe(h)}."
        )
    return h


def leaf_clusters(h: Hierarchy, k: Optional[int] = None) -> Dict[str, Any]:
    """Each leaf's shared cluster (0 to k-1, as :meth:`Hierarchy.cut`
    numbers them) at k clusters, by default :meth:`Hierarchy.suggest_k`'s:
    a dict of columns ``leaf``, ``sample``, ``component``, ``cluster`` and
    ``weight`` (``pandas.DataFrame`` takes it as it is)."""
    _check_samples(h)
    leaves = h.leaves
    return {"leaf": list(leaves["leaf"]), "sample": list(leaves["sample"]),
            "component": list(leaves["component"]), "cluster": h.cut(k),
            "weight": leaves["weight"]}


def sample_labels(h: Hierarchy, k: Optional[int] = None, data: Any = None) -> Dict[str, np.ndarray]:
    """The shared cluster of each observation of every sample at hand: of
    its most probable component under the sample's own fit. The
    observations are ``data[sample]`` where given, else those given to
    :func:`merge_samples`; a scikit-learn fit's posterior of them is its
    ``predict_proba``, a mapping's its parameters' (the core's log
    posterior), and without observations a mapping's own "posterior".
    Samples with neither are left out."""
    _check_samples(h)
    d = next(iter(h.sample_gaussians.values()))["means"].shape[1]
    return _labels(h, h.cut(k), {**h.sample_data, **_sample_data(data, h.samples, d)})


def _labels(h, cluster, data):
    out = {}
    sample = np.array(h.leaves["sample"])
    for s in h.samples:
        fit, g, x = h.fits[s], h.sample_gaussians[s], data.get(s)
        if x is not None and not is_mixture(fit):
            z = log_posterior(g, x)
        else:
            z = _own_posterior(fit, g, x)
        if z is None:
            continue
        out[s] = cluster[sample == s][np.argmax(z, axis=1)]
    return out


def cluster_abundance(h: Hierarchy, k: Optional[int] = None, layout: str = "long",
                      data: Any = None) -> Dict[str, Any]:
    """The samples against the shared clusters at k clusters: each sample's
    proportion in each cluster (its leaves' weights over the sample's, so
    every sample's proportions sum to 1), the number of its observations
    :func:`sample_labels` puts there (NaN for a sample without
    observations at hand) and whether it has a component there
    (``present``).

    ``layout="long"``: a dict of columns ``sample``, ``cluster``,
    ``count``, ``proportion``, ``present``, one row per sample and cluster
    (clusters outer, samples inner, as the R package's). ``"wide"``: a dict
    of ``samples``, and ``count`` and ``proportion`` as samples x clusters
    arrays."""
    _check_samples(h)
    layout = check_choice(layout, ("long", "wide"), "layout")
    cluster = h.cut(k)
    # every cluster of a cut holds a leaf: its largest number is k - 1
    k = int(cluster.max()) + 1
    samples = h.samples
    row = np.array([samples.index(s) for s in h.leaves["sample"]])
    weight = np.zeros((len(samples), k))
    # leaf by leaf in order, as R's tapply() sums them
    for i, (r, c) in enumerate(zip(row, cluster)):
        weight[r, c] += h.leaves["weight"][i]
    proportion = weight / weight.sum(axis=1, keepdims=True)
    count = np.full((len(samples), k), np.nan)
    d = next(iter(h.sample_gaussians.values()))["means"].shape[1]
    labels = _labels(h, cluster, {**h.sample_data, **_sample_data(data, samples, d)})
    for s, lab in labels.items():
        count[samples.index(s)] = np.bincount(lab, minlength=k)
    if layout == "wide":
        return {"samples": list(samples), "count": count, "proportion": proportion}
    return {"sample": list(samples) * k, "cluster": np.repeat(np.arange(k), len(samples)),
            "count": count.ravel(order="F"), "proportion": proportion.ravel(order="F"),
            "present": (weight > 0).ravel(order="F")}


class Template:
    """One Gaussian per shared cluster: ``weights`` (k,), ``means`` (k, d)
    and ``covariances`` (k, d, d), the moments of its leaves (re-estimated
    from the stacked observations for ``merged="data"``), its weight the
    cluster's summed weight. Made by :func:`shared_template`."""

    def __init__(self, weights, means, covariances):
        self.weights, self.means, self.covariances = weights, means, covariances

    def predict(self, X: Any) -> np.ndarray:
        """The shared cluster (0 to k-1) of each of a new sample's
        observations: the template's most probable one (the core's log
        posterior, as the R package's)."""
        g = {"weights": self.weights, "means": self.means, "covariances": self.covariances}
        return np.argmax(log_posterior(g, X), axis=1)


def shared_template(h: Hierarchy, k: Optional[int] = None) -> Template:
    """The :class:`Template` of the shared clusters at k clusters, by
    default :meth:`Hierarchy.suggest_k`'s."""
    _check_samples(h)
    k = h._k_or_suggested(k)
    clusters = h.level(k)
    pro, mean, sigma = _core_arrays(h.gaussian)
    if h.merged == "data":
        pro, mean, sigma = _engine.gaussian_reestimated(pro, mean, sigma, h.data, h.posterior,
                                                        clusters)
    else:
        pro, mean, sigma = _engine.gaussian_moments(pro, mean, sigma, clusters)
    return Template(np.array(pro), np.ascontiguousarray(mean.T),
                    np.ascontiguousarray(sigma.transpose(2, 0, 1)))
