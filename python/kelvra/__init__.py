"""kelvra: merge the components of a fitted mixture into a hierarchy of
clusters, with the R package's engine and the same results, bit for bit.

>>> import kelvra
>>> h = kelvra.merge_hierarchy(posterior)      # or (fitted_mixture, X=X)
>>> k = h.suggest_k(); labels = h.classify(k)
"""

from importlib.metadata import version as _version

from ._engine_call import NoPairError
from .hierarchy import Hierarchy, criterion_matrix, merge_hierarchy
from .log_posterior import log_posterior
from ._threads import threads
from .plot import plot_criterion, plot_tree
from .zeros import ZeroWarning, replace_zeros

# one place for the version: the installed package's metadata, from pyproject.toml
__version__ = _version("kelvra")

__all__ = [
    "Hierarchy",
    "NoPairError",
    "ZeroWarning",
    "criterion_matrix",
    "log_posterior",
    "merge_hierarchy",
    "plot_criterion",
    "plot_tree",
    "replace_zeros",
    "threads",
]
