"""The posterior matrix of a call: from an array-like or a fitted
scikit-learn mixture, as a checked N x K float64 array in Fortran order."""

import sys
from collections.abc import Iterator, Mapping

import numpy as np

from ._checks import check_posterior, describe
from ._threads import threads as default_threads
from .zeros import warn_zeros


def is_mixture(x):
    """A fitted scikit-learn mixture (or anything with its interface)."""
    return hasattr(x, "predict_proba") and hasattr(x, "n_components")


def column_names(x):
    """The column names of a data frame, as strings, when no two are the
    same; else None."""
    columns = getattr(x, "columns", None)
    if columns is None:
        return None
    names = [str(c) for c in columns]
    return names if len(set(names)) == len(names) else None


def component_names(x, k):
    """The column names of a data frame, else "0" to "K-1"."""
    names = column_names(x)
    if names is not None and len(names) == k:
        return names
    return [str(j) for j in range(k)]


def posterior_of_mixture(fit, X, arg="X"):
    """The posterior of observations X under a fitted mixture."""
    if X is None:
        raise ValueError(
            f"`{arg}` must be given with a fitted mixture: its posterior is "
            f"predict_proba({arg})."
        )
    try:
        return fit.predict_proba(X)
    except Exception as e:  # scikit-learn's own wording, with what must hold first
        if type(e).__name__ == "NotFittedError":
            raise ValueError("the mixture must be fitted before its components can be merged") from e
        raise


def mixture_of(x):
    """A MergedMixture stands for the mixture it fitted: its components are
    merged, not its clusters."""
    estimator = sys.modules.get(__package__ + ".estimator")  # loaded with scikit-learn
    if estimator is None or not isinstance(x, estimator.MergedMixture):
        return x
    if not hasattr(x, "mixture_"):
        raise ValueError("the MergedMixture must be fitted before its mixture's components "
                         "can be merged; call its fit(X) first.")
    return x.mixture_


def as_posterior(x, arg="posterior", X=None, threads=None, score=None, copy=False):
    """(p, fit): the posterior and the fitted mixture (or None). p is x
    itself when x is an aligned float64 array in Fortran order and `copy`
    is false; otherwise an array of its own. Its values are checked on
    `threads` threads, or left to the caller when threads is False (the
    engine's checked run looks at them); its zeros are warned of when
    `score` takes log ratios."""
    fit = None
    x = mixture_of(x)
    if is_mixture(x) and not isinstance(x, type):
        fit = x
        x = posterior_of_mixture(fit, X)
    else:
        refuse_estimator(x, arg)
        if X is not None:
            raise ValueError(
                f"`X` is only taken with a fitted mixture; `{arg}` is a posterior matrix."
            )
    if isinstance(x, (str, bytes, dict)) or x is None:
        raise TypeError(
            f"`{arg}` must be a 2-D array of posterior probabilities (N x K) or a "
            f"fitted scikit-learn mixture, not {describe(x)}."
        )
    a = exact_array(x, arg)
    if a.dtype.kind not in "biuf":
        raise TypeError(f"`{arg}` must hold real numbers, not values of dtype {a.dtype}.")
    if a.ndim != 2:
        raise ValueError(f"`{arg}` must be a 2-D array (N x K), not {a.ndim}-D.")
    if a.shape[1] == 0:
        raise ValueError(f"`{arg}` must have at least one column (one per component).")
    if a.shape[0] == 0:
        raise ValueError(f"`{arg}` must have at least one row (one per observation).")
    # an array made here from a list is nobody else's
    p = _engine_array(a, copy and not isinstance(x, (list, tuple)))
    if threads is not False:
        found = check_posterior(p, arg, default_threads() if threads is None else threads)
        warn_zeros(found, p, score, arg, stacklevel=4, fit=fit)
    return p, fit


def mapping_posterior(x, k, arg):
    """The "posterior" of a mapping of Gaussian parameters with K
    components, checked as any posterior is (under the name
    `arg["posterior"]`); None for a fitted mixture or a mapping without
    one."""
    if is_mixture(x) or not isinstance(x, Mapping) or "posterior" not in x:
        return None
    name = f'{arg}["posterior"]'
    shape = np.shape(x["posterior"])
    if len(shape) == 2 and shape[1] != k:
        raise ValueError(f"`{name}` must have one column per component ({k}), not {shape[1]}.")
    return as_posterior(x["posterior"], name)[0]


def hard_clustering_hint(x):
    """What a hard clustering (a fitted KMeans: labels_, no predict_proba)
    needs, for the messages that refuse it."""
    if (hasattr(x, "labels_") or hasattr(x, "n_clusters")) and not hasattr(x, "predict_proba"):
        return ("; its clusters, a hard clustering, become Gaussian components with "
                "kelvra.gaussian_components(X, fitted), which "
                "merge_hierarchy(..., criterion=\"bhat\") merges")
    return ""


def refuse_estimator(x, arg):
    """An estimator (or a class) that is not a fitted mixture is named as
    what it is, not taken for a matrix."""
    if isinstance(x, type):
        raise TypeError(
            f"`{arg}` must be a fitted mixture or a posterior matrix, not the class "
            f"{x.__name__} itself; fit an instance first, e.g. {x.__name__}(n_components=10)"
            ".fit(X)."
        )
    if not hasattr(x, "fit") or hasattr(x, "__array__"):
        return
    name = type(x).__name__
    if hasattr(x, "steps"):
        hint = (f"; give its fitted mixture and the data it sees: ({arg}=pipe[-1], "
                "X=pipe[:-1].transform(X))")
    else:
        hint = (", which has no posterior probabilities (predict_proba and n_components)"
                + hard_clustering_hint(x))
    raise TypeError(
        f"`{arg}` must be a fitted mixture (a scikit-learn GaussianMixture or "
        f"BayesianGaussianMixture) or a posterior matrix, not a {name}{hint}."
    )


def exact_array(x, arg):
    """x as a numpy array, converted where that is exact: a masked array
    without masked values, a sparse matrix, a data frame of nullable
    dtypes (a missing value becomes NaN, which the checks then refuse), an
    iterator of rows. Anything else is np.asarray's, or a TypeError."""
    if np.ma.isMaskedArray(x):
        masked = int(np.ma.getmaskarray(x).sum())
        if masked:
            raise TypeError(
                f"`{arg}` must have no masked values; a masked array with {masked} masked "
                f"value{'' if masked == 1 else 's'} was passed (fill them, or drop their rows "
                "with numpy.ma.compress_rows)."
            )
        return np.ma.getdata(x)
    if _is_sparse(x):
        return x.toarray()
    if hasattr(x, "to_numpy") and hasattr(x, "dtypes"):
        dtypes = list(np.atleast_1d(x.dtypes))
        # numpy's dtypes and pandas' nullable ones alike have a kind
        if not all(getattr(d, "kind", "O") in "biuf" for d in dtypes):
            names = sorted({str(d) for d in dtypes})
            raise TypeError(
                f"`{arg}` must hold real numbers; a {type(x).__name__} of dtype "
                f"{', '.join(names)} was passed."
            )
        return x.to_numpy(dtype=np.float64, na_value=np.nan)
    if isinstance(x, Iterator):
        x = list(x)
    try:
        return np.asarray(x)
    except Exception as e:
        raise TypeError(f"`{arg}` must be a 2-D array of numbers, not {describe(x)}.") from e


def _is_sparse(x):
    try:
        from scipy.sparse import issparse
    except ImportError:
        return False
    return issparse(x)


def _engine_array(a, copy):
    """a as the engine reads it: float64 in native byte order, Fortran
    order, aligned; a copy when `copy`, else a itself where it already is
    so. In one pass either way: a conversion makes new, aligned storage."""
    if copy:
        return np.array(a, dtype=np.float64, order="F", copy=True)
    p = np.asfortranarray(a, dtype=np.float64)
    # a view into a buffer at an odd offset, which no conversion touched
    return p if p.flags.aligned else np.array(p, order="F", copy=True)
