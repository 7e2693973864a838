"""sparsify(): a posterior with its tiny values dropped, as a scipy sparse
array, and the most that can move the criteria."""

from typing import TYPE_CHECKING, Any, Dict, Tuple, Union

import numpy as np

from ._checks import describe

if TYPE_CHECKING:
    from scipy.sparse import csr_array

DEFAULT_BELOW = 1e-300


def sparsify(posterior: Any, below: float = DEFAULT_BELOW, X: Any = None,
             return_bound: bool = False
             ) -> Union["csr_array", Tuple["csr_array", Dict[str, Any]]]:
    """The posterior with its values below ``below`` dropped, as a sparse array.

    Each row keeps its values not below ``below`` and, whatever ``below``
    is, its largest value (all of them, when several share it): no row that
    had a positive value comes out empty, and the largest component of
    every row stays the largest. A row that lost a positive value is divided
    by the sum of the values it keeps, formed in column order; a row that
    lost nothing (or only exact zeros) is kept as it is, to the bit. A
    column whose values are all dropped becomes a column of zeros. The
    values are those of the R package's ``sparsify()``, bit for bit: both
    call the same native code.

    The bound on the criteria: for rows that sum to 1, with ``delta`` the
    largest share of a row's sum dropped and ``epsilon`` the largest share
    of a column's sum dropped, ``|C(a, b) - C'(a, b)|`` is at most, for
    every pair (``a == b`` included), in exact arithmetic:

    - weights "cnst" and "dich" (which do not move: dominance is kept),
      score "prop": ``delta``; score "entr":
      ``delta * max(1 - log(delta), 2 log 2)``; score "demp": 0 (but for two
      values of a row a rounding step apart, which the division may make
      equal);
    - weight "prop": the same plus the range of the score (1, or ``2 log 2``
      for "entr") times ``epsilon + delta / (2 (1 - delta))``, capped at
      that range; infinite when a column lost all its mass (its criteria
      become NaN);
    - scores "demp.mod", "coda" and "coda.norm": no bound (infinite
      wherever something was dropped). A row where ``a`` and ``b`` are both
      dropped makes ``v[b] / (v[a] + v[b])`` NaN and a zero makes a log
      ratio infinite, so most of their criteria become NaN: they need the
      dense posterior (or :func:`replace_zeros`). On the R package's
      ``faithful_posterior`` (7 components) at ``below=1e-30``, 12 of
      the 42 "demp.mod" criteria of distinct pairs become NaN, and every
      "coda" and "coda.norm" one; those of "demp.mod" left move by up to
      all of themselves under "dich".

    The bounds are absolute: a criterion near 0 may change by much of
    itself. The default ``below``, 1e-300, drops only values that have all
    but underflowed: it is chosen so that, on the fits of the package's
    tests (scikit-learn Gaussian mixtures of every covariance type, and the
    R package's fits), every criterion of every weight with the scores
    "prop", "entr" and "demp" stays within 1e-9 of itself, relative, and
    every hierarchy merges the same pairs. No larger threshold passes: at
    1e-290 one fit's "cnst"/"entr" hierarchy merges in another order. A
    pair that barely overlaps has a criterion of the order of the tiny
    probabilities dropped, and the last merges of well-separated groups are
    decided by such criteria. A larger ``below`` buys sparsity at the cost
    the bound states (1e-6 keeps about half the positive values of such
    fits).

    Parameters
    ----------
    posterior : array-like (N x K) or fitted scikit-learn mixture
        As for :func:`merge_hierarchy` (a mixture with ``X=``).
    below : float
        The threshold, from 0 to 1.
    X : array-like, optional
        The observations, with a fitted mixture as ``posterior``.
    return_bound : bool
        Whether to return the bound too.

    Returns
    -------
    scipy.sparse.csr_array
        N x K, float64.
    dict
        With ``return_bound=True``: ``below``; ``removed`` (delta);
        ``column_removed``, the share of each column's sum dropped (an
        array); ``criteria``, the bounds as ``criteria[weight][score]``.

    Raises
    ------
    TypeError, ValueError
        When ``below`` is not a number from 0 to 1, or the posterior is
        refused as by :func:`merge_hierarchy`.
    """
    from scipy.sparse import csc_array

    from . import _engine
    from ._checks import check_flag
    from ._posterior import as_posterior

    threshold = _check_below(below)
    check_flag(return_bound, "return_bound")
    p, _ = as_posterior(posterior, "posterior", X)
    s = _engine.sparsify(p, threshold)
    # row-compressed from column-compressed only moves the values
    out = csc_array((s["data"], s["indices"], s["indptr"]), shape=p.shape).tocsr()
    if not return_bound:
        return out
    criteria = {w: {c: float(s["bound"][i, j]) for j, c in enumerate(s["scores"])}
                for i, w in enumerate(s["weights"])}
    return out, {"below": threshold, "removed": s["removed"],
                 "column_removed": s["column_removed"], "criteria": criteria}


def _check_below(below):
    text = f"`below` must be a single number from 0 to 1, not {describe(below)}."
    if isinstance(below, (bool, np.bool_, str)) or not np.isscalar(below):
        raise TypeError(text)
    try:
        value = float(below)
    except (TypeError, ValueError) as e:
        raise TypeError(text) from e
    if not 0.0 <= value <= 1.0:
        raise ValueError(text)
    return value
