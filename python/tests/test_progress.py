import sys

import numpy as np
import pytest

import kelvra
from kelvra import _progress


class FakeBar:
    made = []

    def __init__(self, total, **kwargs):
        self.total, self.n, self.descriptions, self.closed = total, 0, [], False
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


def test_no_bar_without_a_terminal(monkeypatch):
    FakeBar.made = []
    monkeypatch.setattr(sys.stderr, "isatty", lambda: False, raising=False)
    monkeypatch.setattr(_progress, "DELAY", 0.0)
    monkeypatch.setattr(_progress, "_tqdm", lambda: FakeBar)
    kelvra.merge_hierarchy(big(), threads=1, progress=True)
    assert FakeBar.made == []


def test_a_failing_bar_stops_the_call(terminal, monkeypatch):
    def broken(self, text, refresh=True):
        raise RuntimeError("the terminal went away")

    monkeypatch.setattr(FakeBar, "set_description", broken)
    with pytest.raises(RuntimeError, match="the terminal went away"):
        kelvra.merge_hierarchy(big(), threads=2)
    assert kelvra._engine.live_workspaces() == 0 and FakeBar.made[-1].closed
