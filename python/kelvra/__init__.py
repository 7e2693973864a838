"""kelvra: merge the components of a fitted mixture into a hierarchy of
clusters, with the R package's engine and the same results, bit for bit.

>>> import kelvra
>>> h = kelvra.merge_hierarchy(posterior)      # or (fitted_mixture, X=X)
>>> k = h.suggest_k(); labels = h.classify(k)
"""

from ._engine_call import NoPairError
from .hierarchy import Hierarchy, criterion_matrix, merge_hierarchy
from ._threads import threads
from .plot import plot_criterion, plot_tree
from .zeros import ZeroWarning, replace_zeros

__all__ = [
    "Hierarchy",
    "NoPairError",
    "ZeroWarning",
    "criterion_matrix",
    "merge_hierarchy",
    "plot_criterion",
    "plot_tree",
    "replace_zeros",
    "threads",
]
