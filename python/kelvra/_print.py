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


def _cluster(h, clusters, pos):
    members = h._levels[clusters][pos]
    return "{" + ", ".join(h.components[j] for j in members) + "}"


def hierarchy_text(h):
    k, n = h.n_components, h.n_observations
    lines = [
        f"Merge hierarchy of {k} component{_plural(k)} ({n} observation{_plural(n)})",
        f'weight "{h.weight}", score "{h.score}", {h.merge} merge',
    ]
    m = h.merges
    if len(m) == 0:
        lines.append("No merges: a single component.")
        return "\n".join(lines)
    table = {
        "step": [str(s) for s in m["step"]],
        "left": [str(c - 1) for c in m["clusters"]],
        "joined": [
            _cluster(h, int(r["clusters"]), int(r["first"]))
            + " + "
            + _cluster(h, int(r["clusters"]), int(r["second"]))
            for r in m
        ],
        "criterion": [_criterion(float(c)) for c in m["criterion"]],
    }
    columns = []
    for name, values in table.items():
        cells = [name] + values
        width = max(len(c) for c in cells)
        columns.append([c.ljust(width) if name == "joined" else c.rjust(width) for c in cells])
    lines.append("")
    lines += ["  ".join(row) for row in zip(*columns)]
    return "\n".join(lines)
