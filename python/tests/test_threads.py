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


def test_the_engine_runs_without_the_gil():
    import threading
    import time

    import numpy as np

    p = np.asfortranarray(np.random.default_rng(1).dirichlet(np.ones(20), 200_000))
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    t = threading.Thread(target=count)
    t.start()
    start = time.monotonic()
    kelvra.merge_hierarchy(p, "cnst", "entr", threads=1)
    end = time.monotonic()
    done.set()
    t.join()
    during = [x for x in ticks if start + 0.05 < x < end - 0.05]
    # another Python thread keeps running all along the call
    assert end - start > 0.2 and len(during) > 0.3 * (end - start - 0.1) / 0.0011


def test_a_huge_count_is_capped_not_refused():
    import numpy as np

    p = np.eye(4)[[0, 1, 2, 3, 0]]
    assert np.array_equal(kelvra.merge_hierarchy(p, threads=10**12).merges,
                          kelvra.merge_hierarchy(p, threads=1).merges)
