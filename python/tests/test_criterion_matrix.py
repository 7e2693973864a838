import itertools

import pytest

import kelvra
import reference as ref
from helpers import same

METHODS = list(itertools.product(ref.WEIGHTS, ref.SCORES))


@pytest.mark.parametrize("weight,score", METHODS)
def test_criterion_matrix_is_the_definitions(posterior, weight, score):
    got = kelvra.criterion_matrix(posterior, weight, score, threads=3)
    assert same(got, ref.criterion_matrix(posterior, weight, score))
