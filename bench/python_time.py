"""Seconds of one kelvra.merge_hierarchy() call on a posterior read from a
file of doubles in column-major order (as R's writeBin() writes a matrix).
  python bench/python_time.py file n k weight score threads"""

import sys
import time

import numpy as np

import kelvra

path, n, k, weight, score, threads = sys.argv[1:]
p = np.fromfile(path, dtype="<f8").reshape((int(n), int(k)), order="F")
start = time.perf_counter()
kelvra.merge_hierarchy(p, weight, score, threads=int(threads), progress=False)
print(time.perf_counter() - start)
