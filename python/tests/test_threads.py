import multiprocessing
import os
import subprocess
import sys

import numpy as np
import pytest

import kelvra

# The variables of the thread rule; each test sets the ones it needs.
RULE_VARIABLES = ("KELVRA_NUM_THREADS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT")


@pytest.fixture(autouse=True)
def no_thread_variables(monkeypatch):
    for var in RULE_VARIABLES:
        monkeypatch.delenv(var, raising=False)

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

    def posterior(n):
        return np.asfortranarray(np.random.default_rng(1).dirichlet(np.ones(20), n))

    # sized from a timed warm-up to last about a second on this machine,
    # however fast: a call over before the other thread is scheduled shows
    # nothing
    small = posterior(20_000)
    start = time.monotonic()
    kelvra.merge_hierarchy(small, "cnst", "entr", threads=1)
    warm = time.monotonic() - start
    p = posterior(int(min(1_000_000, 20_000 * max(1.0, 1.0 / max(warm, 1e-3)))))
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
    # another Python thread keeps running all along the call; holding the
    # GIL, the call would let it run only at the few polls that take it
    assert end - start > 0.2 and len(during) > 0.3 * (end - start - 0.1) / 0.0011


def test_a_huge_count_is_capped_not_refused():
    import numpy as np

    p = np.eye(4)[[0, 1, 2, 3, 0]]
    for huge in (10**12, 10**30, 10**400):
        assert np.array_equal(kelvra.merge_hierarchy(p, threads=huge).merges,
                              kelvra.merge_hierarchy(p, threads=1).merges)


# Messages for 15 logical processors, word for word as the R package says them.
RULE_CASES = [
    ({"OMP_NUM_THREADS": "1"}, 1,
     "half of the 15 logical processors; OMP_NUM_THREADS caps it at 1"),
    # OpenMP reads a list: its first number is the count of the outer level
    ({"OMP_NUM_THREADS": "4,1"}, 4,
     "half of the 15 logical processors; OMP_NUM_THREADS caps it at 4"),
    ({"OMP_NUM_THREADS": "0"}, 7, "half of the 15 logical processors"),  # ignored, as OpenMP does
    ({"OMP_NUM_THREADS": "1", "KELVRA_NUM_THREADS": "5"}, 5,
     "set by KELVRA_NUM_THREADS, which wins over OMP_NUM_THREADS"),
    ({"OMP_THREAD_LIMIT": "2"}, 2,
     "half of the 15 logical processors; OMP_THREAD_LIMIT caps it at 2"),
    ({"OMP_THREAD_LIMIT": "2", "KELVRA_NUM_THREADS": "9"}, 2,
     "set by KELVRA_NUM_THREADS; OMP_THREAD_LIMIT caps it at 2 "
     "(the OpenMP runtime enforces it whatever is asked)"),
]


@pytest.mark.parametrize("env,n,why", RULE_CASES)
def test_openmp_variables_cap_the_default_and_kelvras_own_wins(monkeypatch, capsys, env, n, why):
    monkeypatch.setattr("os.cpu_count", lambda: 15)
    for var, value in env.items():
        monkeypatch.setenv(var, value)
    assert kelvra.threads(verbose=True) == n
    s = "" if n == 1 else "s"
    assert capsys.readouterr().err == f"kelvra uses {n} thread{s}: {why}.\n"


def test_a_process_started_with_openmp_variables_takes_them(tmp_path):
    # as joblib starts its workers: the variables are there before OpenMP is
    code = (
        "import numpy as np, kelvra\n"
        "p = np.eye(3)[[0, 1, 2, 0, 1]] * 0.8 + 0.2 / 3\n"
        "print(kelvra.threads(), kelvra.merge_hierarchy(p).merges.tolist())\n"
    )
    cases = [
        ({"OMP_NUM_THREADS": "1"}, "1"),
        ({"OMP_NUM_THREADS": "1", "KELVRA_NUM_THREADS": "3"}, "3"),
        ({"OMP_THREAD_LIMIT": "2", "KELVRA_NUM_THREADS": "6"}, "2"),
    ]
    outputs = []
    for env, n in cases:
        base = {k: v for k, v in os.environ.items() if k not in RULE_VARIABLES}
        out = subprocess.run([sys.executable, "-P", "-c", code], env={**base, **env},
                             cwd=tmp_path, capture_output=True, text=True, check=True).stdout
        count, merges = out.split(" ", 1)
        assert count == n, env
        outputs.append(merges)
    assert len(set(outputs)) == 1


def test_minus_one_is_every_logical_processor(monkeypatch):
    p = np.random.default_rng(3).dirichlet(np.ones(6), 500)
    one = kelvra.merge_hierarchy(p, threads=1).merges
    assert np.array_equal(kelvra.merge_hierarchy(p, threads=-1).merges, one)
    monkeypatch.setattr("os.cpu_count", lambda: 15)
    from kelvra._threads import check_threads

    assert check_threads(-1) == 15


RULE = "`threads` must be -1 or a whole number of at least 1, not "
BAD_COUNTS = [
    (0, ValueError, "0"), (-2, ValueError, "-2"), (1.5, ValueError, "1.5"),
    (0.0, ValueError, "0.0"), (np.float64(np.inf), ValueError, "inf"),
    (-10**30, ValueError, "-1000000000000000000000000000000"),
    (-10**400, ValueError, "an integer of 401 digits"),
    (True, TypeError, "True"), (np.bool_(True), TypeError, "True"),
    ("2", TypeError, '"2"'), ([2], TypeError, "an object of type list"),
]


@pytest.mark.parametrize("bad,error,shown", BAD_COUNTS)
def test_a_bad_count_is_named(bad, error, shown):
    p = np.eye(3)[[0, 1, 2, 0]]
    for call in (kelvra.merge_hierarchy, kelvra.criterion_matrix):
        with pytest.raises(error) as e:
            call(p, threads=bad)
        assert str(e.value) == RULE + shown + "."


def _in_child(p):
    return kelvra.threads(), kelvra.merge_hierarchy(p, "prop", "coda", threads=4).merges


def test_a_forked_child_runs_on_one_thread(monkeypatch):
    monkeypatch.setenv("KELVRA_NUM_THREADS", "4")
    p = np.random.default_rng(5).dirichlet(np.ones(12), 2000)
    parent = kelvra.merge_hierarchy(p, "prop", "coda", threads=4).merges
    with multiprocessing.get_context("fork").Pool(2) as pool:
        children = pool.map(_in_child, [p, p])
    for n, merges in children:
        assert n == 1
        assert np.array_equal(merges, parent)
    assert kelvra.threads() == 4
