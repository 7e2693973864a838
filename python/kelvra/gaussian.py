"""The Gaussian criteria: merging by the components' proportions, means and
covariances instead of the posterior (Hennig 2010).

"bhat" is the Bhattacharyya bound exp(-D) on the misclassification
probability of two Gaussians; "ridge.ratio" the lowest density along the
ridgeline of the two (Ray and Lindsay 2005) over the lower of its end
modes, 1 for a single mode; "ridge.uni" the Bhattacharyya bound of a pair
unimodal along its ridgeline, the bound minus 1 for one that is not;
"demp" Hennig's DEMP from the fit's posterior, which differs from the
posterior matrix's score "demp". Each joined cluster is the moment-matched
Gaussian of its parts, its posterior the sum of theirs. The numbers are the R package's, bit for bit.
"""

from collections.abc import Mapping

import numpy as np

from . import _engine
from ._checks import check_choice, describe, quoted
from ._posterior import hard_clustering_hint, is_mixture, mapping_posterior, posterior_of_mixture
from ._progress import progress_bar

CRITERIA = ("bhat", "ridge.ratio", "ridge.uni", "demp")
# Hennig's cutoffs for suggest_k()'s "cutoff" rule, fpc's defaults (the core's table)
CUTOFFS = _engine.default_cutoffs(tested=False)
COVARIANCE_TYPES = ("full", "tied", "diag", "spherical")
KEYS = ("weights", "means", "covariances")


def check_criterion(criterion):
    return check_choice(criterion, CRITERIA, "criterion")


def refuse_methods(weight, score, merge=None):
    """`criterion` takes the place of the posterior's methods: they must be
    left at their defaults."""
    if weight != "cnst" or score != "entr" or merge not in (None, "sum"):
        raise ValueError(
            "`criterion` takes the place of `weight`, `score` and `merge`; give either "
            "`criterion` or those, not both."
        )


def gaussian_parameters(x, arg="posterior"):
    """The checked components of `x`, a fitted scikit-learn Gaussian mixture
    or a mapping: {"weights": (K,), "means": (K, d), "covariances":
    (K, d, d)}, float64 arrays, every covariance full."""
    if is_mixture(x) and hasattr(x, "covariance_type"):
        g = _mixture_parameters(x)
    elif isinstance(x, Mapping):
        g = _mapping_parameters(x, arg)
    else:
        raise TypeError(
            f"`{arg}` must be a Gaussian mixture for `criterion`: a fitted scikit-learn "
            "GaussianMixture or BayesianGaussianMixture, or a mapping with \"weights\", "
            f"\"means\" and \"covariances\"; not {describe(x)}{hard_clustering_hint(x)}."
        )
    return _check_gaussians(g)


def _mixture_parameters(fit):
    kind = fit.covariance_type
    if kind not in COVARIANCE_TYPES:
        raise ValueError(
            "the mixture must be a scikit-learn Gaussian mixture with a covariance_type of "
            f"\"full\", \"tied\", \"diag\" or \"spherical\", not {describe(kind)}."
        )
    if not all(hasattr(fit, a) for a in ("weights_", "means_", "covariances_")):
        raise ValueError("the mixture must be fitted before its components can be merged")
    means = np.array(fit.means_, dtype=np.float64)
    k, d = means.shape
    cov = np.asarray(fit.covariances_, dtype=np.float64)
    # the covariances as full d x d matrices: the fitted numbers, placed
    if kind == "full":
        full = cov.copy()
    elif kind == "tied":
        full = np.repeat(cov[np.newaxis], k, axis=0)
    else:
        full = np.zeros((k, d, d))
        diagonal = cov if kind == "diag" else np.repeat(cov[:, np.newaxis], d, axis=1)
        full[:, np.arange(d), np.arange(d)] = diagonal
    return {"weights": np.array(fit.weights_, dtype=np.float64), "means": means,
            "covariances": full}


def _mapping_parameters(x, arg):
    missing = [key for key in KEYS if key not in x]
    if missing:
        raise ValueError(
            f"`{arg}` must have the keys \"weights\", \"means\" and \"covariances\"; it "
            f"lacks {quoted(missing)}."
        )
    g = {key: _numbers(x[key], f'{arg}["{key}"]') for key in KEYS}
    w, means, cov = g["weights"], g["means"], g["covariances"]
    if w.ndim != 1 or w.size == 0:
        raise ValueError(
            f'`{arg}["weights"]` must be a 1-D array of at least one weight, not '
            f"{_shape(w)}."
        )
    k = w.size
    if means.ndim != 2 or means.shape[0] != k:
        raise ValueError(
            f'`{arg}["means"]` must hold one mean per weight ({k}), a {k} x d array, not '
            f"{_shape(means)}."
        )
    d = means.shape[1]
    if cov.shape != (k, d, d):
        raise ValueError(
            f'`{arg}["covariances"]` must be a {k} x {d} x {d} array of covariance '
            f"matrices, not {_shape(cov)}."
        )
    return g


def _numbers(value, arg):
    try:
        a = np.array(value)
    except Exception as e:
        raise TypeError(f"`{arg}` must be an array of numbers, not {describe(value)}.") from e
    if a.dtype.kind not in "iuf" or isinstance(value, (str, bytes)):
        raise TypeError(f"`{arg}` must be an array of real numbers, not {describe(value)}.")
    return a.astype(np.float64)


def _shape(a):
    return f"an array of shape {a.shape}"


def _check_gaussians(g):
    """Weights positive, everything finite, every covariance symmetric (by
    the core's test, the R package's: to 1e-10 of each cell); positive
    definiteness is checked where the core factors them."""
    w, means, cov = g["weights"], g["means"], g["covariances"]
    if not (np.isfinite(w).all() and (w > 0).all()):
        raise ValueError("The weights of the components must be finite positive numbers.")
    if not np.isfinite(means).all():
        raise ValueError("The means of the components must be finite.")
    # the core's test; each (d, d) slice read in place, which transposes it
    bad = _engine.first_asymmetric(np.ascontiguousarray(cov))
    if bad is not None:
        raise ValueError(
            f"The covariance matrix of component {bad} must be symmetric and finite."
        )
    return g


def _core_arrays(g):
    """pro (K), mean (d x K) and sigma (d x d x K), column-major, as the
    core takes them: sigma[i, j, c] is covariances[c, i, j]."""
    return (np.ascontiguousarray(g["weights"]), np.asfortranarray(g["means"].T),
            np.asfortranarray(g["covariances"].transpose(1, 2, 0)))


def _run(engine, g, criterion, progress, matrix, z=None, threads=1):
    bar = progress_bar(progress, g["weights"].size, matrix)
    try:
        return engine(*_core_arrays(g), criterion, bar, z, threads)
    finally:
        if bar is not None:
            bar.close()


def _fit_and_posterior(x, X, arg):
    """The fitted mixture (or None) and its posterior of X (or None)."""
    if not is_mixture(x):
        if X is not None:
            raise ValueError(
                f"`X` is only taken with a fitted mixture; `{arg}` is a mapping of parameters."
            )
        return None, None
    return x, (None if X is None else np.asfortranarray(posterior_of_mixture(x, X),
                                                         dtype=np.float64))


def _demp_posterior(g, posterior, criterion):
    """The N x K posterior "demp" compares (None for the other criteria):
    the fit's of X, or the mapping's "posterior"; g, the components."""
    if criterion != "demp":
        return None
    k = g["weights"].size
    if posterior is None or posterior.ndim != 2 or posterior.shape[1] != k:
        raise ValueError(
            "`criterion = \"demp\"` for a Gaussian mixture needs the posterior of its "
            f"components, N x {k}: give `X` with a fitted mixture, or a \"posterior\" in "
            "the mapping. The posterior matrix's own DEMP is `score = \"demp\"`."
        )
    return np.asfortranarray(posterior, dtype=np.float64)


def gaussian_merges(x, criterion, progress, X=None, arg="posterior", merged="moments",
                    data=None, threads=1):
    """(a, b, value, g, posterior, fit): the merge record of the Gaussian
    hierarchy of x under `criterion`, its components and, for a fitted
    mixture with X, the fit's posterior of X. merged="data" re-estimates
    each joined cluster from `data` (else X) weighted by its summed
    posterior, as the R package's merged = "data" does. On `threads`
    threads, the same record for any number."""
    g = gaussian_parameters(x, arg)
    given = mapping_posterior(x, g["weights"].size, arg)
    if merged == "data":
        if data is None and X is None:
            data = mapping_data(x)
        sample, weights = _sample(x, g, X if data is None else data, arg, given)
    fit, posterior = _fit_and_posterior(x, X, arg)
    if posterior is None:
        # a fitted mixture's of the data rule's observations, or the mapping's own
        posterior = weights if fit is not None and merged == "data" else given
    z = _demp_posterior(g, posterior, criterion)
    if merged == "moments":
        a, b, value = _run(_engine.gaussian_merges, g, criterion, progress, False, z,
                           threads)
    else:
        # the core decides what the data rule re-estimates ("demp": nothing)
        bar = progress_bar(progress, g["weights"].size, False)
        try:
            a, b, value = _engine.gaussian_merges_data(*_core_arrays(g), sample, weights,
                                                       criterion, bar, z, threads)
        finally:
            if bar is not None:
                bar.close()
    return a, b, value, g, posterior, fit


def mapping_data(x):
    """The observations a mapping of parameters keeps as "data" (as
    gaussian_components() gives them), or None."""
    return x.get("data") if isinstance(x, Mapping) and not is_mixture(x) else None


def mapping_names(x, k):
    """The components' names: a mapping's "names" (K of them), else 0 to
    K - 1."""
    names = x.get("names") if isinstance(x, Mapping) and not is_mixture(x) else None
    if names is None or len(names) != k:
        return [str(j) for j in range(k)]
    return [str(n) for n in names]


def predicted_posterior(fit, data, sample):
    """The fit's posterior of the observations: of `data` itself when it is
    a data frame (a fit to one checks its column names), else of `sample`,
    their checked array."""
    return posterior_of_mixture(fit, data if hasattr(data, "columns") else sample, "data")


def _sample(x, g, data, arg, given=None):
    """The observations (N x d) and the components' posterior of them
    (N x K), float64 in Fortran order, for merged="data": a fitted mixture's
    predict_proba(data), or `given`, the mapping's checked "posterior"."""
    if data is None:
        raise ValueError(
            "`merged=\"data\"` needs the observations the mixture was fitted to: give them "
            "as `data` (or `X`)."
        )
    k, d = g["means"].shape
    sample = _numbers(data, "data")
    if sample.ndim == 1 and d == 1:
        sample = sample.reshape(-1, 1)
    if sample.ndim != 2 or sample.shape[1] != d or sample.shape[0] == 0 or \
            not np.isfinite(sample).all():
        raise ValueError(
            f"`data` must be a 2-D array of finite numbers with one column per dimension of "
            f"the mixture ({d}), not {_shape(sample)}."
        )
    if is_mixture(x):
        z = predicted_posterior(x, data, sample)
    elif given is not None:
        z = given
    else:
        raise ValueError(
            "`merged=\"data\"` needs the posterior of the components, to weight the "
            f"observations; give the mapping a \"posterior\" (N x {k})."
        )
    if z.shape != (sample.shape[0], k):
        raise ValueError(
            f'`{arg}["posterior"]` must have one row per row of `data` '
            f"({sample.shape[0]}) and one column per component ({k}), not {_shape(z)}."
        )
    return np.asfortranarray(sample), np.asfortranarray(z, dtype=np.float64)


def gaussian_matrix(x, criterion, progress, X=None, arg="posterior", threads=1):
    """The K x K criteria of the components of x, symmetric, diagonal 1
    (for "demp" near 1)."""
    g = gaussian_parameters(x, arg)
    _, posterior = _fit_and_posterior(x, X, arg)
    if posterior is None:
        posterior = mapping_posterior(x, g["weights"].size, arg)
    z = _demp_posterior(g, posterior, criterion)
    return _run(_engine.gaussian_criteria, g, criterion, progress, True, z, threads)
