"""suggest_k()'s rule "predictive": the prediction strength of the clusters
of a Gaussian hierarchy over random halvings of its observations (Hennig
2010, fpc's "predictive"), as the R package's suggest_k(rule = "predictive")
tells it."""

import warnings
from types import SimpleNamespace

import numpy as np

from . import _engine
from ._checks import check_random_state, quoted
from ._progress import progress_count
from ._suggest import check_cutoff, check_draws
from ._workers import parallel, run_tasks, workers
from .gaussian import CRITERIA, _sample

# fpc's prediction strength to exceed (the core's table), and its number of halvings
CUTOFF = _engine.default_cutoffs(tested=True)["predictive"]
HALVINGS = 50
# what a half's refit keeps of the fit: its model and how EM is run
REFIT_PARAMS = ("n_components", "covariance_type", "tol", "reg_covar", "max_iter")


def suggest_by_prediction(h, cutoff=None, data=None, M=None, random_state=None, n_jobs=None,
                          progress=None):
    """The most clusters of `h` whose prediction strength, averaged over M
    random halvings of the observations, exceeds `cutoff`; 1 when none. The
    halvings' refits run on `n_jobs` joblib workers."""
    _check_gaussian(h)
    cutoff = CUTOFF if cutoff is None else check_cutoff(cutoff)
    M = check_draws(M, HALVINGS)
    n_jobs = workers(n_jobs, M)
    rng = np.random.default_rng(check_random_state(random_state))
    if h.n_components == 1:
        return 1
    x, start = halving_sample(h, data)
    # drawn here, one at a time and in order, as the workers take them: the
    # same halvings for every n_jobs, and M of them never held at once
    halvings = (rng.permutation(x.shape[0]) for _ in range(M))
    bar = progress_count(progress, M, "Halvings")
    strengths = prediction_strengths(h, x, start, halvings, parallel(n_jobs), bar)
    above = np.flatnonzero(strengths > cutoff)
    return int(above[-1]) + 2 if above.size else 1


def _check_gaussian(h):
    if h.criterion is None:
        raise ValueError(
            "`rule=\"predictive\"` stops the merging of fpc's \"predictive\": `h` must be a "
            f"hierarchy of a Gaussian mixture by `criterion` {quoted(CRITERIA)}, not of "
            f"weight \"{h.weight}\" and score \"{h.score}\"."
        )


def halving_sample(h, data):
    """The observations (N x d) the halvings split, `data` or those `h`
    keeps, and the fit's posterior of them (N x K), each half's EM start."""
    from sklearn.mixture import GaussianMixture

    fit = h.fit
    if not isinstance(fit, GaussianMixture):
        made = "a mapping of parameters" if fit is None else f"a {type(fit).__name__}"
        raise ValueError(
            "`rule=\"predictive\"` refits the mixture to halves of its data: `h` must be "
            f"built from a fitted scikit-learn GaussianMixture, not {made}."
        )
    if data is None:
        data = h.data
    if data is None:
        raise ValueError(
            "`rule=\"predictive\"` refits the mixture to halves of its data: give the "
            "observations it was fitted to as `data`, or build `h` with them "
            "(merge_hierarchy(fit, X=X, criterion=...))."
        )
    return _sample(fit, h.gaussian, data, "posterior")


def prediction_strengths(h, x, start, halvings, runner=None, bar=None):
    """The mean prediction strength of k = 2 .. K clusters (K - 1 values)
    over `halvings`, an iterable of permutations of the rows of x: the first N // 2 rows
    are one half, the rest the other. The halvings are refitted on `runner`
    (a joblib Parallel; by default here), `bar` told of each finished. A
    halving whose refit fails is left out, with a warning; when all fail, a
    ValueError."""
    # what a halving needs of h, so that little is sent to each worker
    lean = SimpleNamespace(fit=h.fit, criterion=h.criterion, merged=h.merged,
                           n_components=h.n_components)
    runs = run_tasks(parallel(1) if runner is None else runner, halving_strengths,
                     ((lean, x, start, perm) for perm in halvings), bar)
    strengths = [r for r in runs if not isinstance(r, str)]
    failures = [r for r in runs if isinstance(r, str)]
    model = f"GaussianMixture (covariance_type \"{h.fit.covariance_type}\")"
    drawn = len(runs)
    if not strengths:
        raise ValueError(
            f"`rule=\"predictive\"`: the refit of the {model} to half of the data failed in "
            f"all {drawn} halvings (the first: {failures[0]})."
        )
    if failures:
        warnings.warn(
            f"the refit of the {model} to half of the data failed in {len(failures)} of the "
            f"{drawn} halvings; the prediction strengths are the means over the other "
            f"{len(strengths)}.", UserWarning, stacklevel=4)
    return np.mean(strengths, axis=0)


def halving_strengths(h, x, start, perm):
    """One halving's prediction strengths of k = 2 .. K, or the message of
    its refit's failure. Nothing random: the same on every worker."""
    from sklearn.exceptions import ConvergenceWarning

    halves = (perm[: perm.size // 2], perm[perm.size // 2:])
    try:
        own, other = (half_hierarchy(h, x[r], start[r]) for r in halves)
    except (ValueError, np.linalg.LinAlgError, ConvergenceWarning) as e:
        # EM need not converge on a half
        return str(e) or type(e).__name__
    return _engine.halving_strengths(half_clusters(own, other, x[halves[0]]),
                                     half_clusters(other, own, x[halves[1]]),
                                     h.n_components)


def half_hierarchy(h, x, start):
    """The hierarchy, by h's criterion and merge rule, of h's mixture
    refitted to the half x, EM started from its rows of the posterior."""
    from .hierarchy import merge_hierarchy

    return merge_hierarchy(refit_half(h.fit, x, start), criterion=h.criterion, X=x,
                           merged=h.merged, progress=False)


def refit_half(fit, x, start):
    """A fresh GaussianMixture of fit's model and EM settings, fitted to x
    from the M-step of the posterior rows `start`; a refit that does not
    converge raises its ConvergenceWarning."""
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.mixture import GaussianMixture

    params = fit.get_params()
    weights, means, precisions = m_step(x, start, params["reg_covar"], params["covariance_type"])
    # every parameter is given: the random start is drawn (cheaply) and discarded
    refit = GaussianMixture(**{p: params[p] for p in REFIT_PARAMS}, n_init=1,
                            init_params="random", random_state=0, weights_init=weights,
                            means_init=means, precisions_init=precisions)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        return refit.fit(x)


def m_step(x, resp, reg_covar, kind):
    """(weights, means, precisions) of the Gaussians of covariance type
    `kind` that the posterior `resp` (n x K) of the observations x (n x d)
    gives, as scikit-learn's M-step estimates them (reg_covar on the
    covariances' diagonal); the precisions in the shape of precisions_init."""
    n, d = x.shape
    nk = resp.sum(axis=0) + 10 * np.finfo(resp.dtype).eps
    means = resp.T @ x / nk[:, np.newaxis]
    if kind == "full":
        cov = np.empty((nk.size, d, d))
        for j in range(nk.size):
            diff = x - means[j]
            cov[j] = (resp[:, j] * diff.T) @ diff / nk[j]
            cov[j].flat[:: d + 1] += reg_covar
    elif kind == "tied":
        cov = (x.T @ x - (nk * means.T) @ means) / nk.sum()
        cov.flat[:: d + 1] += reg_covar
    else:
        cov = ((resp.T @ (x * x)) / nk[:, np.newaxis]
               - 2 * means * (resp.T @ x) / nk[:, np.newaxis] + means**2 + reg_covar)
        if kind == "spherical":
            cov = cov.mean(axis=1)
        return nk / n, means, 1 / cov
    precisions = np.linalg.inv(cov)
    # scikit-learn takes only symmetric precisions; inv() is so to rounding
    return nk / n, means, (precisions + np.swapaxes(precisions, -1, -2)) / 2


def half_clusters(own, other, x):
    """One half's clusterings, as the native pair counting takes them: the
    most probable of own's components for each of its observations x, own's
    merges, and (an N x (K - 1) array) the cluster of other's hierarchy at
    k = 2 .. K that is most probable for each."""
    component = _engine.classify(own.posterior)
    predicted = np.asfortranarray(other.fit.predict_proba(x))
    theirs = np.column_stack([_engine.classify(other._merged(predicted, k))
                              for k in range(2, own.n_components + 1)])
    return component, own.merges["first"], own.merges["second"], theirs
