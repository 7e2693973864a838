"""The progress bar of a long engine call or of a count of tasks: tqdm's
bar (a notebook widget in a notebook), shown after 2 seconds when standard
error is a terminal, or at once wherever the caller asks for it
(progress=True)."""

import sys
import time

DELAY = 2.0
# a share of the call's work and the time left: the engine counts work in
# rows times pairs, a figure that means nothing to a person (tqdm's {desc}
# carries its own ": ")
FORMAT = "{desc}{percentage:3.0f}%|{bar}| {elapsed}<{remaining}"


def _tqdm():
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm


class Bar:
    """The engine's progress callback: called on the calling thread with the
    GIL at every poll, with (merge, done, total)."""

    def __init__(self, k, matrix, tqdm, delay):
        self.k = k
        self.delay = delay
        self.matrix = matrix
        self.tqdm = tqdm
        self.start = time.monotonic()
        self.bar = None
        self.stage = -1
        self.shown = 0.0

    def __call__(self, merge, done, total):
        if self.bar is None:
            if time.monotonic() - self.start < self.delay or done >= total:
                return
            self.bar = self.tqdm(total=total, file=sys.stderr, leave=False, bar_format=FORMAT)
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
        bar, self.bar = self.bar, None
        if bar is not None:
            # an interrupted call leaves its bar short of the total, which a
            # notebook's bar keeps on screen, red; the call has ended either way
            bar.total = bar.n
            bar.close()


class Count:
    """The bar of a count of tasks (replicates, halvings): called with the
    number finished so far, from whichever thread joblib reports them on."""

    def __init__(self, total, what, tqdm, delay):
        self.total = total
        self.what = what
        self.tqdm = tqdm
        self.delay = delay
        self.start = time.monotonic()
        self.bar = None
        self.shown = 0.0

    def __call__(self, done):
        done = min(done, self.total)
        if self.bar is None:
            if time.monotonic() - self.start < self.delay or done >= self.total:
                return
            self.bar = self.tqdm(total=self.total, file=sys.stderr, leave=False,
                                 bar_format=COUNT_FORMAT)
            # set_description() adds the ": " that desc= would not
            self.bar.set_description(self.what, refresh=False)
        now = time.monotonic()
        if now - self.shown < 0.1 and done < self.total:
            return
        self.shown = now
        self.bar.n = done
        self.bar.refresh()

    def close(self):
        bar, self.bar = self.bar, None
        if bar is not None:
            # as Bar.close(): an interrupted call's bar is not left short
            bar.total = bar.n
            bar.close()


# replicates and halvings are counts a person reads
COUNT_FORMAT = "{desc}{n_fmt}/{total_fmt}|{bar}| {elapsed}<{remaining}"


def _shown(progress):
    """(tqdm, delay) of a bar that may show, or None: progress=False;
    progress=None without a terminal; no tqdm. progress=True shows one at
    once, terminal or not (a notebook)."""
    if progress is False or (progress is None and not sys.stderr.isatty()):
        return None
    tqdm = _tqdm()
    return None if tqdm is None else (tqdm, 0.0 if progress else DELAY)


def progress_bar(progress, k, matrix):
    """A Bar, or None when none may show; the engine then only checks for
    signals."""
    shown = _shown(progress)
    return None if shown is None else Bar(k, matrix, *shown)


def progress_count(progress, total, what):
    """A Count of `total` tasks described as `what`, or None when none may
    show."""
    shown = _shown(progress)
    return None if shown is None else Count(total, what, *shown)
