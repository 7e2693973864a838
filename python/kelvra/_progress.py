"""The progress bar of a long engine call: a tqdm bar, shown only after
2 seconds and only when standard error is a terminal."""

import sys
import time

DELAY = 2.0


def _tqdm():
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


class Bar:
    """The engine's progress callback: called on the calling thread with the
    GIL at every poll, with (merge, done, total)."""

    def __init__(self, k, matrix, tqdm):
        self.k = k
        self.matrix = matrix
        self.tqdm = tqdm
        self.start = time.monotonic()
        self.bar = None
        self.stage = -1
        self.shown = 0.0

    def __call__(self, merge, done, total):
        if self.bar is None:
            if time.monotonic() - self.start < DELAY or done >= total:
                return
            self.bar = self.tqdm(total=total, file=sys.stderr, leave=False, unit_scale=True)
        now = time.monotonic()
        if now - self.shown < 0.1 and merge == self.stage:
            return
        self.shown = now
        if merge != self.stage:
            self.stage = merge
            self.bar.set_description(self.describe(merge), refresh=False)
        self.bar.n = min(done, total)
        self.bar.refresh()

    def describe(self, merge):
        k = self.k
        if self.matrix:
            return f"Criteria of the {k} x {k} table"
        if merge == 0:
            return f"Criteria of the first table ({k * (k - 1) // 2} pairs)"
        return f"Merge {merge} of {k - 1}"

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None


def progress_bar(progress, k, matrix):
    """A Bar, or None when none may show (progress=False, no terminal, no
    tqdm); the engine then only checks for signals."""
    if progress is False or not sys.stderr.isatty():
        return None
    tqdm = _tqdm()
    return None if tqdm is None else Bar(k, matrix, tqdm)
