"""criterion_matrix(): the pair criterion of every ordered pair of components."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from ._checks import check_weights, refuse_sparse_weights, refuse_weights
from ._engine_call import run_criteria
from ._inputs import check_methods, sparse_input
from ._posterior import as_posterior, column_names, mixture_of
from ._sparse import is_sparse, run_sparse
from .gaussian import check_criterion, gaussian_matrix, refuse_methods
from .log_posterior import resolve_log_posterior, wants_logs


def criterion_matrix(posterior: Any, weight: str = "cnst", score: str = "entr",
                     threads: Optional[int] = None, progress: Optional[bool] = None,
                     X: Any = None, criterion: Optional[str] = None,
                     log_posterior: Any = None, weights: Any = None) -> np.ndarray:
    """The pair criterion of every ordered pair of components.

    Cell ``[a, b]`` holds the criterion of a with b, the diagonal included;
    the matrix is in general not symmetric. The first merge of
    :func:`merge_hierarchy` joins the off-diagonal cell with the largest
    value (the first in row order among equal ones).

    Parameters are those of :func:`merge_hierarchy`. With ``criterion``
    (``"bhat"`` or ``"ridge.ratio"``) the matrix holds that criterion of
    every pair of a Gaussian mixture's components; it is symmetric, its
    diagonal 1, and ``X`` is not needed. ``weights`` weights the
    observations as for :func:`merge_hierarchy` (not with ``criterion``).

    Returns
    -------
    numpy.ndarray
        A K x K float64 array.
    """
    posterior = mixture_of(posterior)
    weight, score, threads, progress = check_methods(weight, score, threads, progress)
    if criterion is not None:
        criterion = check_criterion(criterion)
        refuse_methods(weight, score)
        if weights is not None:
            refuse_weights("the Gaussian criteria")
        return gaussian_matrix(posterior, criterion, progress, X, threads=threads)
    if is_sparse(posterior):
        refuse_sparse_weights(weights)
        p = sparse_input(posterior, weight, score, X, log_posterior)
        return run_sparse(p, weight, score, "matrix", progress)
    logs_read = wants_logs(log_posterior, posterior, X, score)
    p, fit = as_posterior(posterior, "posterior", X, threads=threads,
                          score=None if logs_read else score)
    weights = check_weights(weights, p.shape[0])
    logs = resolve_log_posterior(log_posterior, fit, X, p, score, threads,
                                 names=column_names(posterior))
    return run_criteria(p, weight, score, threads, progress, logs, weights)
