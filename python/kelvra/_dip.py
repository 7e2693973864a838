"""suggest_k()'s dip rules: Hennig's (2010) ridgeline merging stopped by
Hartigan's dip test of each merge's observations, as the R package's
rule = "dip" and "dip.tantrum" stop it. rule="dip.tantrum" is fpc's
"diptantrum" and also its "dipuni", which by its diptest.multi() draws
Tantrum's p-value too; rule="dip" takes Hartigan's from the uniform."""

import functools
import math
import os

import numpy as np

from . import _engine
from ._checks import check_random_state
from ._suggest import check_draws, check_pvalue_cutoff
from .gaussian import _numbers, _shape, predicted_posterior

DIP_RULES = ("dip", "dip.tantrum")
# fpc's cutoff of each, a p-value (the core's table)
CUTOFFS = _engine.default_cutoffs(tested=True)
FPC_METHODS = {"dip": "dipuni", "dip.tantrum": "diptantrum"}


def suggest_by_dip(h, rule, cutoff=None, data=None, M=None, random_state=None):
    """The clusters before the first merge of `h` whose pair's observations
    fail the dip test (p-value below `cutoff`), 1 when none does."""
    cutoff = CUTOFFS[rule] if cutoff is None else check_pvalue_cutoff(cutoff, rule)
    return _dip_merges(h, rule, cutoff, data, M, random_state)[1]


def merge_pvalues(h, rule, cutoff, data, M=None, random_state=None):
    """The dip test's p-values of the merges of `h` in their order, up to the
    first below `cutoff`: each on the observations most probable under the
    components of its two clusters, on their first discriminant coordinate.
    A cluster that claims fewer than two observations is joined untested
    (p-value 1): there is nothing to tell apart."""
    return _dip_merges(h, rule, cutoff, data, M, random_state)[0]


def _dip_merges(h, rule, cutoff, data, M, random_state):
    """(p-values, k): the core's walk over the merges, each merge's
    observations projected here and tested by the rule's p-value."""
    _check_criterion(h, rule)
    if rule == "dip":
        pvalue = dip_pvalue
    else:
        M = check_draws(M, 100)
        rng = np.random.default_rng(check_random_state(random_state))
        pvalue = functools.partial(tantrum_pvalue, M=M, rng=rng)
    x, posterior = _observations(h, data, rule)
    k = h.n_components
    # per merge, 1 for the components of its first cluster, 2 for its second's
    sides = np.zeros((len(h.merges), k), dtype=np.intc)
    for s, m in enumerate(h.merges):
        level = h.level(int(m["clusters"]))
        sides[s, level[m["first"]]] = 1
        sides[s, level[m["second"]]] = 2

    def test(rows, first):
        return pvalue(discriminant_projection(x[rows], first))

    p, suggested = _engine.dip_merges(_engine.classify(posterior), sides, k, cutoff, test)
    return p, int(suggested)


def dip_pvalue(y):
    """Hartigan's dip test's p-value of the sample `y` against the uniform,
    the least favourable unimodal distribution, as diptest's dip.test()
    takes it from its table of the dip's quantiles, by the core; 1 for n of
    3 or less."""
    return _engine.dip_pvalue(y, *dip_table())


@functools.lru_cache(maxsize=1)
def dip_table():
    """(n, probabilities, quantiles): diptest's table of the quantiles of
    the dip of n uniform observations, one row per n."""
    path = os.path.join(os.path.dirname(__file__), "data", "dip_quantiles.csv")
    with open(path) as f:
        rows = [line.rstrip("\n").split(",") for line in f if not line.startswith("#")]
    probs = np.array([float(p) for p in rows[0][1:]])
    sizes = np.array([float(int(r[0])) for r in rows[1:]])
    q = np.array([[float(v) for v in r[1:]] for r in rows[1:]])
    for a in (probs, sizes, q):
        a.flags.writeable = False
    return sizes, probs, q


def tantrum_pvalue(y, M, rng):
    """Tantrum, Murua and Stuetzle's p-value, as fpc computes it, by the
    core: the dip of `y` against those of `M` samples of its size drawn from
    its Gaussian kernel density estimate, smoothed (the bandwidth raised in
    steps of a tenth of R's bw.nrd0()) until it has a single mode. Each
    sample resamples `y` with replacement and then adds N(0, bandwidth)
    noise; the p-value is (1 + the dips at least y's) / (1 + M).

    The estimate is evaluated exactly on R's density() grid (512 points
    from min - 3 bw to max + 3 bw), where R bins the sample first, and the
    draws are numpy's, not R's: the p-values are Tantrum's, not R's."""
    n = y.size

    def draw(bw, samples):
        out = np.empty((samples, n))
        for j in range(samples):
            # the resample before its noise, in fpc's order
            out[j] = y[rng.integers(0, n, size=n)] + rng.normal(0.0, bw, size=n)
        return out

    return _engine.tantrum_pvalue(y, bw_nrd0(y), M, lambda bw: kernel_density(y, bw), draw)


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
