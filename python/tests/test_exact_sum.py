"""The exact accumulator against sums of exact rationals rounded once."""

import math
from fractions import Fraction

import numpy as np
import pytest

from kelvra import _engine


def rounded_exact(terms):
    """The correctly rounded sum, by exact rationals (IEEE specials first)."""
    if any(math.isnan(t) for t in terms):
        return math.nan
    infs = {t for t in terms if math.isinf(t)}
    if len(infs) == 2:
        return math.nan
    if infs:
        return infs.pop()
    total = sum((Fraction(t) for t in terms), Fraction(0))
    try:
        return float(total)
    except OverflowError:
        return math.inf if total > 0 else -math.inf


def same_bits(x, y):
    return np.array(x, dtype=np.float64).tobytes() == np.array(y, dtype=np.float64).tobytes() or (
        math.isnan(x) and math.isnan(y)
    )


tiny = 5e-324
big = 1.7976931348623157e308
fixtures = {
    "cancellation": [1e100, 1.0, -1e100],
    "ordered sum rounds twice": [0.1, 0.2, 0.3],
    "halfway, ties to even": [1.0, 2.0**-53],
    "halfway, just above": [1.0, 2.0**-53, tiny],
    "subnormals": [tiny, tiny, 3 * tiny, -tiny],
    "subnormal into normal": [2.0**-1022 - tiny, tiny],
    "overflow": [big, big],
    "overflow undone": [big, big, -big],
    "negative overflow": [-big, -big * 0.5],
    "largest below overflow": [big, 2.0**970 - 2.0**917],
    "rounds to overflow": [big, 2.0**970],
    "zeros": [0.0, -0.0],
    "negative zeros": [-0.0, -0.0],
    "exact zero from cancellation": [1.5, -1.5],
    "nan": [1.0, math.nan, 2.0],
    "inf": [1.0, math.inf, -big],
    "both infinities": [math.inf, -math.inf],
    "empty": [],
}


@pytest.mark.parametrize("name", list(fixtures))
def test_fixtures_round_once(name):
    terms = fixtures[name]
    got = _engine.exact_sum([np.array(terms, dtype=np.float64)])
    want = rounded_exact(terms)
    assert same_bits(got, want), (name, got, want)


def test_random_terms_any_split_any_order():
    rng = np.random.default_rng(7)
    # huge and tiny magnitudes mixed, with exact cancellations
    x = rng.standard_normal(3000) * np.exp2(rng.integers(-1070, 1000, 3000))
    x = np.concatenate([x, -x[:1000], rng.standard_normal(500)])
    rng.shuffle(x)
    want = rounded_exact(list(x))
    for blocks in (1, 2, 7, 64):
        parts = np.array_split(rng.permutation(x), blocks)
        assert same_bits(_engine.exact_sum(parts), want), blocks


def test_many_blocks_of_many_terms():
    # more terms than one accumulator holds before its carries are passed on
    tenth = np.full(1 << 22, 0.1)
    assert same_bits(_engine.exact_sum([tenth] * 300), float(Fraction(0.1) * (300 << 22)))
    quarter = np.full(1 << 20, -big / 4)
    assert _engine.exact_sum([quarter] * 3 + [-quarter] * 3) == 0.0
    assert _engine.exact_sum([quarter] * 8) == -math.inf
