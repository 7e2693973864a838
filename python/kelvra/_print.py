"""The text of a hierarchy and of its summary: the core writes the lines for
both packages, from the numbers and names handed in here."""

import warnings

import numpy as np

from . import _engine

# the lines of a named vector, as R's default getOption("width") prints them
WIDTH = 80


def cluster_name(h, members):
    """A cluster as written everywhere: its component names joined by "+"."""
    return "+".join(h.components[j] for j in members)


def methods_text(h):
    """What chose the merges, as the header and the plots name it."""
    if h.criterion is not None:
        data = ", merged clusters re-estimated from the data" if getattr(h, "merged", None) == "data" else ""
        return f'Gaussian criterion "{h.criterion}"{data}'
    logs = ""
    if h.log_path:
        # a fit's own come from its parameters, not from its last E-step's posterior
        own = " of the fit's parameters" if h.log_from_fit else ""
        logs = f", log ratios from the log posteriors{own}"
    return f'weight "{h.weight}", score "{h.score}", {h.merge} merge{logs}'


def header(h):
    """The two lines that head a hierarchy's text."""
    n = -1 if h.n_observations is None else h.n_observations
    return _engine.hierarchy_header(h.n_components, n, methods_text(h),
                                    list(getattr(h, "left_out", [])),
                                    getattr(h, "min_mass", 1.0))


def merge_table(h):
    """The merges as the text shows them: the clusters joined by name."""
    m = h.merges

    def name(r, field):
        return cluster_name(h, h._levels[int(r["clusters"])][int(r[field])])

    return {"step": [int(s) for s in m["step"]], "clusters": [int(c) for c in m["clusters"]],
            "first": [name(r, "first") for r in m], "second": [name(r, "second") for r in m],
            "criterion": [float(c) for c in m["criterion"]]}


def hierarchy_text(h, digits=4):
    return "\n".join(_engine.hierarchy_text(header(h), merge_table(h), digits))


def summary_text(h, digits=4):
    criterion = h.merges["criterion"]
    finite = criterion[np.isfinite(criterion)]
    with warnings.catch_warnings():
        # no suggestion is said in the text
        warnings.simplefilter("ignore")
        k = h.suggest_k()
    summary = {"lowest": float(finite.min()) if finite.size else np.nan,
               "highest": float(finite.max()) if finite.size else np.nan,
               "suggested": 0 if k is None else int(k), "cluster": [], "components": [],
               "size": []}
    if k is not None:
        summary["cluster"] = list(range(k))
        summary["components"] = [cluster_name(h, c) for c in h.level(k)]
        # Gaussian parameters alone have no observations to count
        if h.posterior is not None:
            summary["size"] = [int(n) for n in np.bincount(h.classify(k), minlength=k)]
    return "\n".join(_engine.hierarchy_text(header(h), merge_table(h), digits, summary))
