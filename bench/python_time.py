"""Seconds of kelvra.merge_hierarchy() on a posterior read from a file of
doubles in column-major order (as R's writeBin() writes a matrix): the best
of `reps` calls in this process, as R's are timed in its own.
  python bench/python_time.py file n k weight score threads reps"""

import sys
import time
import warnings

import numpy as np

import kelvra

# the bench posterior holds zeros on purpose, as R's run is told too
warnings.simplefilter("ignore", kelvra.ZeroWarning)

path, n, k, weight, score, threads, reps = sys.argv[1:]
p = np.fromfile(path, dtype="<f8").reshape((int(n), int(k)), order="F")
best = float("inf")
for _ in range(int(reps)):
    start = time.perf_counter()
    kelvra.merge_hierarchy(p, weight, score, threads=int(threads), progress=False)
    best = min(best, time.perf_counter() - start)
print(best)
