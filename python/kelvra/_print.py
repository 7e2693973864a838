"""The text of a hierarchy, as the R package prints it."""

import math


def _criterion(x):
    if math.isnan(x):
        return "NA"
    if math.isinf(x):
        return "Inf" if x > 0 else "-Inf"
    return "%.4g" % x


def _plural(n):
    return "" if n == 1 else "s"


def cluster_name(h, members):
    """A cluster as written everywhere: its component names joined by "+"."""
    return "+".join(h.components[j] for j in members)


def methods_text(h):
    """What chose the merges, as the header and the plots name it."""
    if h.criterion is not None:
        data = ", merged clusters re-estimated from the data" if getattr(h, "merged", None) == "data" else ""
        return f'Gaussian criterion "{h.criterion}"{data}'
    logs = ", log ratios from the log posteriors" if h.log_path else ""
    return f'weight "{h.weight}", score "{h.score}", {h.merge} merge{logs}'


def hierarchy_text(h):
    k, n = h.n_components, h.n_observations
    seen = "no observations" if n is None else f"{n} observation{_plural(n)}"
    lines = [f"Merge hierarchy of {k} component{_plural(k)} ({seen})", methods_text(h)]
    m = h.merges
    if len(m) == 0:
        lines.append("No merges: a single component.")
        return "\n".join(lines)

    def name(r, field):
        return cluster_name(h, h._levels[int(r["clusters"])][int(r[field])])

    table = {
        "step": [str(s) for s in m["step"]],
        "clusters": [str(c) for c in m["clusters"]],
        "first": [name(r, "first") for r in m],
        "second": [name(r, "second") for r in m],
        "criterion": [_criterion(float(c)) for c in m["criterion"]],
    }
    lines.append("")
    lines += table_lines(table, left=("first", "second"))
    return "\n".join(lines)


def table_lines(table, left=()):
    """A table {title: cells} as lines of text: each column as wide as its
    widest cell, two spaces apart, right-aligned but for the titles `left`."""
    columns = []
    for title, values in table.items():
        cells = [title] + list(values)
        width = max(len(c) for c in cells)
        columns.append([c.ljust(width) if title in left else c.rjust(width) for c in cells])
    return ["  ".join(row) for row in zip(*columns)]
