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
from .bootstrap import Bootstrap, bootstrap_hierarchy


# one place for the version: the installed package's metadata, from pyproject.toml
__version__ = _version("kelvra")

__all__ = [
    "Bootstrap",
    "Hierarchy",
    "MergedMixture",
    "NoPairError",
    "ZeroWarning",
    "criterion_matrix",
    "log_posterior",
    "merge_hierarchy",
    "plot_criterion",
    "plot_tree",
    "bootstrap_hierarchy",
    "replace_zeros",
    "threads",
]


def __getattr__(name):
    # scikit-learn is needed only by the estimator: imported when it is asked for
    if name == "MergedMixture":
        from .estimator import MergedMixture

        return MergedMixture
    raise AttributeError(f"module 'kelvra' has no attribute {name!r}")
