import pytest

import kelvra

CASES = [
    ({"KELVRA_NUM_THREADS": "3"}, 3),
    ({"KELVRA_NUM_THREADS": "3", "OMP_THREAD_LIMIT": "2"}, 2),
    ({"KELVRA_NUM_THREADS": "3", "OMP_THREAD_LIMIT": "zero"}, 3),  # ignored, as OpenMP does
    ({"OMP_THREAD_LIMIT": "1"}, 1),
]


@pytest.mark.parametrize("env,n", CASES)
def test_the_r_package_rule(monkeypatch, env, n):
    for var in ("KELVRA_NUM_THREADS", "OMP_THREAD_LIMIT"):
        monkeypatch.delenv(var, raising=False)
    for var, value in env.items():
        monkeypatch.setenv(var, value)
    assert kelvra.threads() == n


def test_default_is_half_the_processors(monkeypatch, capsys):
    monkeypatch.delenv("KELVRA_NUM_THREADS", raising=False)
    monkeypatch.delenv("OMP_THREAD_LIMIT", raising=False)
    monkeypatch.setattr("os.cpu_count", lambda: 15)
    assert kelvra.threads(verbose=True) == 7
    assert capsys.readouterr().err == "kelvra uses 7 threads: half of the 15 logical processors.\n"


def test_a_bad_count_says_what_must_hold(monkeypatch):
    monkeypatch.setenv("KELVRA_NUM_THREADS", "many")
    with pytest.raises(ValueError, match='^`KELVRA_NUM_THREADS` must be a whole number of at least 1, not "many".$'):
        kelvra.threads()
