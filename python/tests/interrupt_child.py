"""A long call for the interrupt test: prints "ready" just before it starts,
then how it ended, the time it ended and the workspaces left."""

import signal
import sys
import time

import numpy as np

import kelvra
from kelvra import _engine

what = sys.argv[1]
rng = np.random.default_rng(0)
p = np.asfortranarray(rng.dirichlet(np.ones(30), 1_000_000))
small = np.asfortranarray(rng.dirichlet(np.ones(6), 500))
before = kelvra.merge_hierarchy(small).merges
print("ready", flush=True)
try:
    if what == "matrix":
        kelvra.criterion_matrix(p, "cnst", "entr", threads=1, progress=False)
    else:
        kelvra.merge_hierarchy(p, "cnst", "entr", threads=1)
    print("finished", time.monotonic(), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
# a signal that comes late must not stop what follows
signal.signal(signal.SIGINT, signal.SIG_IGN)
print("live", _engine.live_workspaces(), flush=True)
# the next call is right
print("next", bool(np.array_equal(kelvra.merge_hierarchy(small).merges, before)), flush=True)
