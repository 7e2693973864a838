import sys

import numpy as np
import pytest

import kelvra
from kelvra import _progress


class FakeBar:
    made = []

    def __init__(self, total, **kwargs):
        self.total, self.n, self.descriptions, self.closed = total, 0, [], False
        self.kwargs = kwargs
        FakeBar.made.append(self)

    def set_description(self, text, refresh=True):
        self.descriptions.append(text)

    def refresh(self):
        pass

    def close(self):
        self.closed = True


@pytest.fixture
def terminal(monkeypatch):
    """A terminal on stderr, a bar due at once, tqdm replaced by FakeBar."""
    FakeBar.made = []
    monkeypatch.setattr(sys.stderr, "isatty", lambda: True, raising=False)
    monkeypatch.setattr(_progress, "DELAY", 0.0)
    monkeypatch.setattr(_progress, "_tqdm", lambda: FakeBar)


def big():
    rng = np.random.default_rng(3)
    return np.asfortranarray(rng.dirichlet(np.ones(12), 300_000))


def test_a_long_call_shows_a_bar_and_ends_it(terminal):
    p = big()
    h = kelvra.merge_hierarchy(p, "cnst", "entr", threads=1)
    assert len(FakeBar.made) == 1
    bar = FakeBar.made[0]
    assert bar.closed and bar.total > 0 and 0 < bar.n <= bar.total
    assert bar.descriptions[0] == "Criteria of the first table (66 pairs)"
    assert all(d.startswith(("Criteria", "Merge ")) for d in bar.descriptions)
    # the bar changes nothing
    assert np.array_equal(h.merges, kelvra.merge_hierarchy(p, "cnst", "entr", progress=False).merges)
    kelvra.criterion_matrix(p, "prop", "coda", threads=1)
    assert FakeBar.made[-1].descriptions[0] == "Criteria of the 12 x 12 table"


def test_progress_false_never_shows_one(terminal):
    kelvra.merge_hierarchy(big(), "cnst", "entr", threads=1, progress=False)
    kelvra.criterion_matrix(big(), threads=1, progress=False)
    assert FakeBar.made == []


def test_no_bar_without_a_terminal_unless_asked(monkeypatch):
    from tqdm.auto import tqdm

    assert _progress._tqdm() is tqdm  # a notebook's widget in a notebook
    FakeBar.made = []
    monkeypatch.setattr(sys.stderr, "isatty", lambda: False, raising=False)
    monkeypatch.setattr(_progress, "DELAY", 0.0)
    monkeypatch.setattr(_progress, "_tqdm", lambda: FakeBar)
    kelvra.merge_hierarchy(big(), threads=1)
    assert FakeBar.made == []
    # progress=True: a notebook's standard error is no terminal; no delay either
    monkeypatch.setattr(_progress, "DELAY", 1e9)
    kelvra.merge_hierarchy(big(), threads=1, progress=True)
    assert len(FakeBar.made) == 1 and FakeBar.made[0].closed


def test_the_bar_reads_as_a_share_and_time_and_ends_at_an_interrupt(terminal, monkeypatch):
    calls = []

    def interrupt(self):
        calls.append(self.n)
        raise KeyboardInterrupt

    monkeypatch.setattr(FakeBar, "refresh", interrupt)
    with pytest.raises(KeyboardInterrupt):
        kelvra.merge_hierarchy(big(), threads=1)
    bar = FakeBar.made[-1]
    assert bar.closed and calls and bar.total == bar.n  # no bar left short, on screen
    assert "{percentage" in bar.kwargs["bar_format"] and "rate" not in bar.kwargs["bar_format"]


def test_a_failing_bar_stops_the_call(terminal, monkeypatch):
    def broken(self, text, refresh=True):
        raise RuntimeError("the terminal went away")

    monkeypatch.setattr(FakeBar, "set_description", broken)
    with pytest.raises(RuntimeError, match="the terminal went away"):
        kelvra.merge_hierarchy(big(), threads=2)
    assert kelvra._engine.live_workspaces() == 0 and FakeBar.made[-1].closed


def test_the_bar_names_its_stage_once(capsys):
    tqdm = pytest.importorskip("tqdm").tqdm
    bar = _progress.Bar(4, False, tqdm, 0.0)
    bar(1, 10, 100)
    bar.close()
    text = capsys.readouterr().err
    assert "Merge 1 of 3: " in text and ": :" not in text


@pytest.fixture
def counted(terminal, monkeypatch):
    """The counts of finished tasks each progress count is told, in order;
    joblib's reusable workers ended afterwards."""
    told = []
    tell = _progress.Count.__call__

    def record(self, done):
        told.append(done)
        tell(self, done)

    monkeypatch.setattr(_progress.Count, "__call__", record)
    yield told
    from joblib.externals.loky import get_reusable_executor

    get_reusable_executor().shutdown(wait=True)


def long_waits():
    """(call with n_jobs and progress, tasks, what the bar counts)."""
    from sklearn.mixture import GaussianMixture

    rng = np.random.default_rng(5)
    x = np.vstack([rng.normal(c, 1.0, (30, 2)) for c in [(0, 0), (3, 0), (0, 3)]])
    g = kelvra.merge_hierarchy(GaussianMixture(4, random_state=0).fit(x), criterion="demp", X=x,
                               progress=False)
    h = kelvra.merge_hierarchy(rng.dirichlet(np.ones(4), 40), progress=False)
    return [
        (lambda **a: kelvra.bootstrap_hierarchy(h, 7, refit=False, random_state=1, **a), 7,
         "Replicates"),
        (lambda **a: g.suggest_k(rule="predictive", M=5, random_state=1, **a), 5, "Halvings"),
    ]


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_replicates_and_halvings_tick_as_each_finishes(counted, n_jobs):
    for call, total, what in long_waits():
        counted.clear()
        FakeBar.made = []
        call(n_jobs=n_jobs, progress=True)
        assert counted[-1] == total and counted == sorted(counted), what
        if n_jobs == 1:
            assert counted == list(range(1, total + 1)), what
        else:
            # told as the workers return, not once at the end
            assert len(counted) > 1, what
        bar, = FakeBar.made
        assert bar.total == total and bar.closed and bar.descriptions == [what]
        assert "{n_fmt}/{total_fmt}" in bar.kwargs["bar_format"]


def test_no_count_shows_when_turned_off_or_without_a_terminal(counted, monkeypatch):
    for call, _, what in long_waits():
        call(n_jobs=2, progress=False)
        monkeypatch.setattr(sys.stderr, "isatty", lambda: False, raising=False)
        call(n_jobs=1)
        monkeypatch.setattr(sys.stderr, "isatty", lambda: True, raising=False)
        assert counted == [] and FakeBar.made == [], what
    # a terminal, after the delay: a call quicker than that shows none
    monkeypatch.setattr(_progress, "DELAY", 1e9)
    for call, _, what in long_waits():
        call(n_jobs=1)
        assert FakeBar.made == [], what


def test_an_interrupted_count_leaves_no_bar_short(terminal, monkeypatch):
    def interrupt(self):
        raise KeyboardInterrupt

    monkeypatch.setattr(FakeBar, "refresh", interrupt)
    for call, _, what in long_waits():
        FakeBar.made = []
        with pytest.raises(KeyboardInterrupt):
            call(n_jobs=1, progress=True)
        bar, = FakeBar.made
        assert bar.closed and bar.total == bar.n, what


def test_a_count_reads_as_tasks_done_of_all(capsys):
    tqdm = pytest.importorskip("tqdm").tqdm
    count = _progress.Count(5, "Halvings", tqdm, 0.0)
    count(2)
    count.close()
    text = capsys.readouterr().err
    assert "Halvings: 2/5|" in text and ": :" not in text


def test_a_failing_count_ends_the_call_on_workers_too(terminal, monkeypatch):
    def broken(self):
        raise RuntimeError("the terminal went away")

    monkeypatch.setattr(FakeBar, "refresh", broken)
    for call, _, what in long_waits():
        for n_jobs in (1, 2):
            FakeBar.made = []
            # told on joblib's thread too, where it is not lost
            with pytest.raises(RuntimeError, match="the terminal went away"):
                call(n_jobs=n_jobs, progress=True)
            assert FakeBar.made[-1].closed, what
    from joblib.externals.loky import get_reusable_executor

    get_reusable_executor().shutdown(wait=True)
