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
