"""The plain definitions, written for clarity: sums in row order by a plain
loop, logarithms by math.log (the C library's, as the engine takes them)."""

import math
import sys

LOWEST = -sys.float_info.max


def xlog(x):
    return 0.0 if x == 0 else math.log(x) * x


def dominates(row, c):
    for v in row:
        if not (row[c] >= v):
            return 0.0
    return 1.0


def _log(x):
    # math.log raises where C's log returns -inf or NaN
    if x == 0:
        return -math.inf
    if x < 0 or math.isnan(x):
        return math.nan
    return math.log(x)


def _div(x, y):
    if y == 0:
        if x == 0 or math.isnan(x):
            return math.nan
        return math.copysign(math.inf, x) * math.copysign(1.0, y)
    return x / y


def _xlog(x):
    if x == 0:
        return 0.0
    return _log(x) * x


WEIGHTS = {
    "cnst": lambda row, a: 1.0,
    "prop": lambda row, a: row[a],
    "dich": dominates,
}


def _entr(row, a, b):
    s = row[a] + row[b]
    t = _xlog(s)
    t = t - _xlog(row[a])
    return t - _xlog(row[b])


def _coda_norm(row, a, b):
    la, lb = _log(row[a]), _log(row[b])
    t = la + la
    t = t * lb
    t = t - lb * lb
    return t - la * la


SCORES = {
    "entr": _entr,
    "demp": lambda row, a, b: dominates(row, b),
    "demp.mod": lambda row, a, b: _div(row[b], row[a] + row[b]),
    "coda": lambda row, a, b: _log(_div(row[b], row[a])),
    "coda.norm": _coda_norm,
    "prop": lambda row, a, b: row[b],
}


def _mul(x, y):
    # Python raises nothing for float products; inf * 0 is NaN as in C
    return x * y


def criterion(cols, weight, score, a, b, u=None):
    """The criterion of (a, b) on a posterior given as a list of columns;
    with observation weights u, row i's weighted score and weight are each
    multiplied by u[i], and a row of weight 0 is skipped."""
    sum_ws = 0.0
    sum_w = 0.0
    for i in range(len(cols[0])):
        if u is not None and u[i] == 0:
            continue
        row = [c[i] for c in cols]
        w = WEIGHTS[weight](row, a)
        s = SCORES[score](row, a, b)
        ws = _mul(w, s)
        if u is not None:
            ws = _mul(ws, float(u[i]))
            w = _mul(w, float(u[i]))
        sum_ws = sum_ws + ws
        sum_w = sum_w + w
    return _div(sum_ws, sum_w)


def columns(p):
    return [[float(v) for v in p[:, j]] for j in range(p.shape[1])]


def criterion_matrix(p, weight, score, u=None):
    cols = columns(p)
    k = len(cols)
    return [[criterion(cols, weight, score, a, b, u) for b in range(k)] for a in range(k)]


class NoPair(Exception):
    pass


def merges(p, weight, score, product=False, u=None):
    """[(a, b, value)] of every level from K down to 2, as the engine
    reports them: (-1, -1, LOWEST) when no criterion beats the lowest
    double (only allowed at the last level). u as for criterion()."""
    cols = columns(p)
    out = []
    while len(cols) >= 2:
        k = len(cols)
        best = (-1, -1, LOWEST)
        for a in range(k):
            for b in range(k):
                if a != b:
                    v = criterion(cols, weight, score, a, b, u)
                    if v > best[2]:
                        best = (a, b, v)
        out.append(best)
        if k == 2:
            break
        a, b, _ = best
        if a < 0:
            raise NoPair(k)
        joined = [(x * y if product else x + y) for x, y in zip(cols[a], cols[b])]
        lo, hi = min(a, b), max(a, b)
        cols[lo] = joined
        del cols[hi]
    return out


def merged_posterior(p, merges_done):
    """Columns joined by sum along the merges (first + second)."""
    cols = columns(p)
    for a, b in merges_done:
        joined = [x + y for x, y in zip(cols[a], cols[b])]
        lo, hi = min(a, b), max(a, b)
        cols[lo] = joined
        del cols[hi]
    return cols
