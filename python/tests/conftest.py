import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))


def _dirichlet(n, k, seed):
    return np.random.default_rng(seed).dirichlet(np.full(k, 0.5), n)


def _zero_column():
    p = _dirichlet(24, 5, 3)
    p[:, 3] = 0.0
    return p / p.sum(axis=1, keepdims=True)


def _tied_rows():
    # exact ties: dyadic values, repeated columns, rows that split evenly
    base = np.array([[0.5, 0.25, 0.25, 0.0], [0.25, 0.25, 0.25, 0.25], [0.0, 0.5, 0.5, 0.0],
                     [0.125, 0.375, 0.125, 0.375], [1.0, 0.0, 0.0, 0.0], [0.5, 0.0, 0.0, 0.5]])
    return np.tile(base, (3, 1))


def _sparse_zeros():
    p = _dirichlet(30, 6, 5)
    p[p < 0.1] = 0.0
    p[np.arange(30) % 7 == 0] = np.eye(6)[0]
    return p / p.sum(axis=1, keepdims=True)


FIXTURES = {
    "random": lambda: _dirichlet(40, 6, 1),
    "zero_column": _zero_column,
    "tied_rows": _tied_rows,
    "sparse_zeros": _sparse_zeros,
}


@pytest.fixture(params=sorted(FIXTURES))
def posterior(request):
    return np.asfortranarray(FIXTURES[request.param]())
