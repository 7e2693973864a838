"""suggest_k()'s dip rules: Hennig's (2010) ridgeline merging stopped by
Hartigan's dip test of each merge's observations, as fpc's "dipuni" and
"diptantrum" stop it and the R package's rule = "dip" and "dip.tantrum"."""

import functools
import math
import os

import numpy as np

from . import _engine
from ._checks import check_random_state
from ._suggest import check_draws, check_pvalue_cutoff
from .gaussian import _numbers, _shape, predicted_posterior

DIP_RULES = ("dip", "dip.tantrum")
# fpc's cutoff for both: a p-value
DIP_CUTOFF = 0.05
FPC_METHODS = {"dip": "dipuni", "dip.tantrum": "diptantrum"}


def suggest_by_dip(h, rule, cutoff=None, data=None, M=None, random_state=None):
    """The clusters before the first merge of `h` whose pair's observations
    fail the dip test (p-value below `cutoff`), 1 when none does."""
    cutoff = DIP_CUTOFF if cutoff is None else check_pvalue_cutoff(cutoff, rule)
    p = merge_pvalues(h, rule, cutoff, data, M, random_state)
    return h.n_components - len(p) + 1 if p and p[-1] < cutoff else 1


def merge_pvalues(h, rule, cutoff, data, M=None, random_state=None):
    """The dip test's p-values of the merges of `h` in their order, up to the
    first below `cutoff`: each on the observations most probable under the
    components of its two clusters, on their first discriminant coordinate.
    A cluster that claims fewer than two observations is joined untested
    (p-value 1): there is nothing to tell apart."""
    _check_criterion(h, rule)
    if rule == "dip":
        pvalue = dip_pvalue
    else:
        M = check_draws(M, 100)
        rng = np.random.default_rng(check_random_state(random_state))
        pvalue = functools.partial(tantrum_pvalue, M=M, rng=rng)
    x, posterior = _observations(h, data, rule)
    classes = _engine.classify(posterior)
    p = []
    for m in h.merges:
        level = h.level(int(m["clusters"]))
        side = np.isin(classes, level[m["first"]])
        kept = side | np.isin(classes, level[m["second"]])
        if min(side.sum(), kept.sum() - side.sum()) < 2:
            p.append(1.0)
        else:
            p.append(pvalue(discriminant_projection(x[kept], side[kept])))
        if p[-1] < cutoff:
            break
    return p


def dip_pvalue(y):
    """Hartigan's dip test's p-value of the sample `y` against the uniform,
    the least favourable unimodal distribution, as diptest's dip.test()
    takes it: sqrt(n) * dip within diptest's table of its quantiles, the
    table's rows linearly interpolated in n (its largest n used beyond it)
    and then its probabilities in the value; 1 for n of 3 or less."""
    n = y.size
    if n <= 3:
        return 1.0
    sizes, probs, q = dip_table()
    if n >= sizes[-1]:
        # beyond the table its last row is the asymptote (diptest fails at
        # exactly its largest n, whose row this is)
        i0 = i1 = sizes.size - 1
        f = 0.0
    else:
        i0 = int(np.searchsorted(sizes, n, side="right")) - 1
        i1 = i0 + 1
        f = (n - int(sizes[i0])) / (int(sizes[i1]) - int(sizes[i0]))
    y0 = math.sqrt(sizes[i0]) * q[i0]
    y1 = math.sqrt(sizes[i1]) * q[i1]
    return 1.0 - _approx(y0 + f * (y1 - y0), probs, math.sqrt(n) * _engine.dip(y))


def _approx(x, y, v):
    """R's approx(x, y, xout = v, rule = 2)$y: linear interpolation, the end
    values outside x, equal x values collapsed to their y's mean."""
    order = np.argsort(x, kind="stable")
    x, y = x[order], y[order]
    ux, group = np.unique(x, return_inverse=True)
    if ux.size < x.size:
        y = np.array([_mean(y[group == g]) for g in range(ux.size)])
        x = ux
    if v < x[0]:
        return y[0]
    if v > x[-1]:
        return y[-1]
    # R's bisection, and its arithmetic
    i, j = 0, x.size - 1
    while i < j - 1:
        mid = (i + j) // 2
        if v < x[mid]:
            j = mid
        else:
            i = mid
    if v == x[j]:
        return y[j]
    if v == x[i]:
        return y[i]
    return y[i] + (y[j] - y[i]) * ((v - x[i]) / (x[j] - x[i]))


def _mean(values):
    """R's mean() of doubles: a long double sum, refined by a second pass."""
    s = np.longdouble(0)
    for v in values:
        s += v
    s /= values.size
    t = np.longdouble(0)
    for v in values:
        t += np.longdouble(v) - s
    return float(s + t / values.size)


@functools.lru_cache(maxsize=1)
def dip_table():
    """(n, probabilities, quantiles): diptest's table of the quantiles of
    the dip of n uniform observations, one row per n."""
    path = os.path.join(os.path.dirname(__file__), "data", "dip_quantiles.csv")
    with open(path) as f:
        rows = [line.rstrip("\n").split(",") for line in f if not line.startswith("#")]
    probs = np.array([float(p) for p in rows[0][1:]])
    sizes = np.array([int(r[0]) for r in rows[1:]])
    q = np.array([[float(v) for v in r[1:]] for r in rows[1:]])
    for a in (probs, sizes, q):
        a.flags.writeable = False
    return sizes, probs, q


def tantrum_pvalue(y, M, rng):
    """Tantrum, Murua and Stuetzle's p-value, as fpc computes it: the dip of
    `y` against those of `M` samples of its size drawn from its Gaussian
    kernel density estimate, smoothed (the bandwidth raised in steps of a
    tenth of R's bw.nrd0()) until it has a single mode. Each sample
    resamples `y` with replacement and then adds N(0, bandwidth) noise; the
    p-value is (1 + the dips at least y's) / (1 + M).

    The estimate is evaluated exactly on R's density() grid (512 points
    from min - 3 bw to max + 3 bw), where R bins the sample first, and the
    draws are numpy's, not R's: the p-values are Tantrum's, not R's."""
    first = bw_nrd0(y)
    bw = first
    while not single_mode(kernel_density(y, bw)):
        bw = bw + first / 10
    n = y.size
    observed = _engine.dip(y)
    at_least = 0
    for _ in range(M):
        # the resample before its noise, in fpc's order
        centres = y[rng.integers(0, n, size=n)]
        at_least += _engine.dip(centres + rng.normal(0.0, bw, size=n)) >= observed
    return (1 + at_least) / (1 + M)


def bw_nrd0(y):
    """R's default bandwidth, Silverman's rule of thumb."""
    hi = np.std(y, ddof=1)
    q1, q3 = np.quantile(y, [0.25, 0.75])
    lo = min(hi, (q3 - q1) / 1.34)
    if not lo:
        lo = hi or abs(y[0]) or 1.0
    return 0.9 * lo * y.size ** -0.2


def kernel_density(y, bw, points=512):
    """The Gaussian kernel density estimate of `y` with bandwidth `bw` at
    `points` equally spaced values from min(y) - 3 bw to max(y) + 3 bw."""
    grid = np.linspace(y.min() - 3 * bw, y.max() + 3 * bw, points)
    total = np.zeros(points)
    # in slices of the sample, to bound the memory of large ones
    for start in range(0, y.size, 2048):
        u = (grid[np.newaxis, :] - y[start:start + 2048, np.newaxis]) / bw
        total += np.exp(-0.5 * u * u).sum(axis=0)
    return total / (y.size * bw * math.sqrt(2 * math.pi))


def single_mode(values):
    """Whether `values` rise (or not) to one peak and then never rise
    again: after the first fall, no rise."""
    step = np.diff(values)
    falls = np.flatnonzero(step < 0)
    return falls.size == 0 or bool((step[falls[0]:] <= 0).all())


def discriminant_projection(x, side):
    """The observations `x` (n x d) of two clusters (`side` True for the
    first) on their first discriminant coordinate, the direction that best
    separates them relative to their pooled within-cluster scatter W (the
    data themselves in one dimension), formed as fpc's discrcoord() and the
    R package form it (W's eigenvalues floored at 1e-6). Its sign and the
    order of equal eigenvalues may differ from R's; the dip ignores both."""
    if x.shape[1] == 1:
        return x[:, 0].copy()
    n = x.shape[0]
    w = _scatter(x[side]) + _scatter(x[~side])
    values, vectors = np.linalg.eigh(w)
    root = (vectors * np.sqrt(np.where(np.abs(values) < 1e-6, 1e-6, values))).T
    inverse = np.linalg.inv(root)
    between = inverse.T @ (_scatter(x) - w) @ inverse
    v = np.linalg.eigh(between)[1][:, -1]
    return x @ (inverse @ v * math.sqrt(n - 2))


def _scatter(x):
    """(n - 1) times the covariance of the rows of x."""
    centred = x - x.mean(axis=0)
    return centred.T @ centred


def _check_criterion(h, rule):
    if h.criterion != "ridge.ratio":
        found = (f'of weight "{h.weight}" and score "{h.score}"' if h.criterion is None
                 else f'by "{h.criterion}"')
        raise ValueError(
            f'`rule="{rule}"` stops the merging of fpc\'s "{FPC_METHODS[rule]}": `h` must be a '
            f'hierarchy of a Gaussian mixture by `criterion="ridge.ratio"`, not {found}.'
        )


def _observations(h, data, rule):
    """The observations (N x d) the rule tests, `data` or those the
    hierarchy keeps, and the posterior that classifies them: the
    hierarchy's, else its fitted mixture's of `data`."""
    if data is None:
        data = h.data
    if data is None:
        raise ValueError(
            f'`rule="{rule}"` tests the observations: give them as `data`, or build `h` '
            "from a fitted mixture with `X`."
        )
    posterior = h.posterior
    if posterior is None and h.fit is None:
        raise ValueError(
            f'`rule="{rule}"` classifies the observations: `h` must keep a posterior matrix '
            "(build it from a fitted mixture, not a mapping of parameters)."
        )
    d = h.gaussian["means"].shape[1]
    x = _numbers(data, "data")
    if x.ndim == 1 and d == 1:
        x = x.reshape(-1, 1)
    rows = None if posterior is None else posterior.shape[0]
    if x.ndim != 2 or x.shape[1] != d or x.shape[0] != (rows or x.shape[0]) or \
            not np.isfinite(x).all():
        per_row = "" if posterior is None else f" and one row per row of its posterior ({rows})"
        raise ValueError(
            f"`data` must be a 2-D array of finite numbers with one column per dimension of "
            f"the mixture ({d}){per_row}, not {_shape(x)}."
        )
    if posterior is None:
        posterior = predicted_posterior(h.fit, data, x)
    return x, np.asfortranarray(posterior, dtype=np.float64)
