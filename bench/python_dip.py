"""suggest_k(rule="dip") and rule="dip.tantrum" (M = 100) of the Python
package on a scikit-learn fit of R's faithful data, G = 6, full
covariances, merged by "ridge.ratio". Best of BENCH_REPS rounds (default
5). Writes bench/results-python-dip.md.
  python/.venv/bin/python -P bench/python_dip.py
Needs Rscript for datasets::faithful (or BENCH_FAITHFUL, a CSV of it)."""

import os
import subprocess
import tempfile
import time

import numpy as np
from sklearn.mixture import GaussianMixture

import kelvra

reps = int(os.environ.get("BENCH_REPS", "5"))
path = os.environ.get("BENCH_FAITHFUL")
if path is None:
    path = os.path.join(tempfile.gettempdir(), "kelvra-faithful.csv")
    subprocess.run(["Rscript", "-e", f"write.csv(datasets::faithful, '{path}', row.names = FALSE)"],
                   check=True)
X = np.loadtxt(path, delimiter=",", skiprows=1)
fit = GaussianMixture(6, covariance_type="full", random_state=0).fit(X)
h = kelvra.merge_hierarchy(fit, criterion="ridge.ratio", X=X)

rows = []
for rule in ("dip", "dip.tantrum"):
    best = np.inf
    for r in range(reps):
        start = time.perf_counter()
        k = h.suggest_k(rule=rule, random_state=r)
        best = min(best, time.perf_counter() - start)
    rows.append((rule, best, k))
    print(f"{rule}: {best * 1e3:.1f} ms, k = {k}")

lines = ['# suggest_k(rule="dip" | "dip.tantrum") in Python', "",
         f"faithful (N = {X.shape[0]}, d = 2), GaussianMixture(6, full, random_state=0), "
         f'merged by "ridge.ratio"; best of {reps} rounds, the merging not included; '
         "M = 100 Tantrum draws.", "",
         "| rule | time (ms) | k |", "|:---|---:|---:|"]
lines += [f"| {rule} | {t * 1e3:.1f} | {k} |" for rule, t, k in rows]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "results-python-dip.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
