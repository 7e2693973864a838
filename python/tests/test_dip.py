"""Hartigan's dip from the core, against diptest's: the expected values were
computed in R by diptest::dip() (0.76.0) on the same samples and are
compared to the bit."""

import numpy as np
import pytest

from kelvra import _engine

i = np.arange(100, dtype=float)


@pytest.mark.parametrize("x, expected", [
    ([5.0], 0.5),                                  # n = 1: the floor 1 / (2n)
    ([2.0, 1.0], 0.25),
    ([3.0, 1.0, 2.0], 0.16666666666666666),
    ([1.0, 1.0, 2.0, 2.0], 0.25),                  # two tied halves
    ([7.0] * 5, 0.10000000000000001),              # all equal
    ([0.0, 1.0, 1.0, 3.0, 7.0], 0.10000000000000001),
    ((i * 37) % 101 / 7, 0.0097297297297297535),   # near uniform, unsorted
    (np.concatenate([np.sqrt(i), 20 + np.sqrt(i)]), 0.14124519214646225),  # bimodal
    ((i * i) % 13, 0.14687500000000001),           # many ties
    (1e9 + i % 7, 0.074999999999999997),           # large values, ties
    (np.concatenate([i, 1000 + i, 2000 + i]) / 3, 0.15016666666666667),  # three modes
])
def test_dip_is_diptests(x, expected):
    x = np.asarray(x, dtype=float)
    given = x.copy()
    assert _engine.dip(x) == expected
    assert np.array_equal(x, given)  # the sort is of a copy


@pytest.mark.parametrize("x, message", [
    (np.zeros((2, 2)), "1-d"),
    (np.array([1.0, np.nan, 2.0]), "finite"),
    (np.array([1.0, np.inf]), "finite"),
])
def test_dip_refuses(x, message):
    with pytest.raises(ValueError, match=message):
        _engine.dip(x)


def test_dip_of_nothing_is_zero():
    assert _engine.dip(np.array([])) == 0.0
