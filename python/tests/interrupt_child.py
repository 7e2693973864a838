"""A long call for the interrupt test: prints "ready" just before it starts
and "entered" once its progress callback sees the stage asked for (the
first table is stage 0, merge m stage m), where it then waits, inside the
call, for the signal: no machine is fast enough to leave the stage first.
Then how it ended, the time it ended and the workspaces left.

    python interrupt_child.py merges|matrix STAGE
"""

import signal
import sys
import time

import numpy as np

import kelvra
from kelvra import _engine, _engine_call

class AtStage:
    """The long call's progress callback, called at the engine's polls with
    the GIL."""

    def __call__(self, merge, done, total):
        if merge >= stage:
            print("entered", merge, flush=True)
            # the signal lands here, inside the engine's poll
            time.sleep(60)

    def close(self):
        pass


if __name__ == "__main__":
    what, stage = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(0)
    p = np.asfortranarray(rng.dirichlet(np.ones(30), 200_000))
    small = np.asfortranarray(rng.dirichlet(np.ones(6), 500))
    before = kelvra.merge_hierarchy(small).merges
    progress_bar = _engine_call.progress_bar
    _engine_call.progress_bar = lambda progress, k, matrix: AtStage()
    print("ready", flush=True)
    try:
        if what == "matrix":
            kelvra.criterion_matrix(p, "cnst", "entr", threads=1)
        else:
            kelvra.merge_hierarchy(p, "cnst", "entr", threads=1)
        print("finished", time.monotonic(), flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    _engine_call.progress_bar = progress_bar
    # a signal that comes late must not stop what follows
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    print("live", _engine.live_workspaces(), flush=True)
    # the next call is right
    print("next", bool(np.array_equal(kelvra.merge_hierarchy(small).merges, before)), flush=True)
