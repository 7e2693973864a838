"""Hierarchy.suggest_k(rule="predictive") on a scikit-learn fit of Old Faithful
(R's datasets::faithful, read through Rscript), G = 6 "full": M = 50
halvings, each half refitted and merged, the merge of the whole fit not
timed. Best of BENCH_REPS rounds (default 3), per criterion. Writes
bench/results-python-predictive.md.
  python/.venv/bin/python -P bench/python_predictive.py
Environment: BENCH_REPS, BENCH_CRITERIA (default "demp,bhat,ridge.ratio")."""

import os
import subprocess
import tempfile
import time

import numpy as np
from sklearn.mixture import GaussianMixture

import kelvra

reps = int(os.environ.get("BENCH_REPS", "3"))
criteria = os.environ.get("BENCH_CRITERIA", "demp,bhat,ridge.ratio").split(",")


def faithful():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "faithful.csv")
        subprocess.run(["Rscript", "-e", f"write.csv(datasets::faithful, '{path}', "
                        "row.names = FALSE)"], check=True)
        return np.loadtxt(path, delimiter=",", skiprows=1)


x = faithful()
fit = GaussianMixture(6, covariance_type="full", random_state=1).fit(x)
rows = []
for criterion in criteria:
    h = kelvra.merge_hierarchy(fit, criterion=criterion, X=x)
    best, k = np.inf, None
    for _ in range(reps):
        start = time.perf_counter()
        k = h.suggest_k(rule="predictive", random_state=1)
        best = min(best, time.perf_counter() - start)
    rows.append((criterion, best, k))
    print(f"{criterion}: {best:.3f} s, k = {k}")

lines = ["# suggest_k(rule=\"predictive\") in Python", "",
         f"Old Faithful (N = 272, d = 2), GaussianMixture(6, \"full\", random_state=1); "
         f"M = 50 halvings, random_state=1; best of {reps} rounds.", "",
         "| criterion | seconds | k |", "|---|---:|---:|"]
lines += [f"| {c} | {s:.3f} | {k} |" for c, s, k in rows]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "results-python-predictive.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
