"""kelvra: merge the components of a fitted mixture into a hierarchy of
clusters, with the R package's engine and the same results, bit for bit.

>>> import kelvra
>>> h = kelvra.merge_hierarchy(posterior)      # or (fitted_mixture, X=X)
>>> k = h.suggest_k(); labels = h.classify(k)
"""

import os as _os
from importlib.metadata import version as _version
from importlib.util import find_spec as _find_spec


def _no_engine():
    """Why the compiled engine is missing, and what to do."""
    here = _os.path.dirname(_os.path.abspath(__file__))
    if _os.path.isfile(_os.path.join(here, _os.pardir, "setup.py")):
        return (
            f"kelvra was imported from its source tree ({here}), which holds no compiled "
            "engine: the folder Python was started in (or PYTHONPATH) comes before the "
            "installed package on sys.path and hides it. Start Python from another folder, "
            "or run `python -P` (Python 3.11 and later) so that the current folder is not "
            "searched; `make python` builds the package and installs it into python/.venv."
        )
    return (f"kelvra's compiled engine (kelvra._engine) is missing from {here}; reinstall "
            "the package (in a checkout: `make python`).")


# first, so that a missing engine is said as such, not as a circular import
try:
    from . import _engine  # noqa: F401
except ImportError:
    if _find_spec(__name__ + "._engine") is not None:
        raise  # there, but it fails to load: its own error says why
    raise ImportError(_no_engine()) from None

from ._engine_call import NoPairError
from .hierarchy import Hierarchy, criterion_matrix, merge_hierarchy
from .gaussian_components import GaussianComponents, gaussian_components
from .log_posterior import log_posterior
from ._threads import threads
from .plot import plot_criterion, plot_tree
from .zeros import ZeroWarning, replace_zeros
from .sparsify import sparsify
from .bootstrap import Bootstrap, bootstrap_hierarchy
from .merge_samples import (cluster_abundance, leaf_clusters, merge_samples, sample_labels,
                            shared_template)


# one place for the version: the installed package's metadata, from pyproject.toml
__version__ = _version("kelvra")

__all__ = [
    "Bootstrap",
    "GaussianComponents",
    "Hierarchy",
    "MergedMixture",
    "NoPairError",
    "ZeroWarning",
    "criterion_matrix",
    "gaussian_components",
    "log_posterior",
    "merge_hierarchy",
    "plot_criterion",
    "plot_tree",
    "bootstrap_hierarchy",
    "cluster_abundance",
    "leaf_clusters",
    "merge_samples",
    "sample_labels",
    "shared_template",
    "replace_zeros",
    "sparsify",
    "threads",
]


def __getattr__(name):
    # scikit-learn is needed only by the estimator: imported when it is asked for
    if name == "MergedMixture":
        from .estimator import MergedMixture

        return MergedMixture
    raise AttributeError(f"module 'kelvra' has no attribute {name!r}")
