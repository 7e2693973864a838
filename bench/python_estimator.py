"""MergedMixture.fit beside what it is made of: GaussianMixture.fit and then
merge_hierarchy() on the same data, with the same seeded mixture, so that
both run the same EM. Best of BENCH_REPS rounds (default 5), the two
alternating so that a slow spell of the machine slows both. The estimator
must stay within 1.05x. Writes bench/results-python-estimator.md.
  python/.venv/bin/python -P bench/python_estimator.py      (or: make bench-python-estimator)
Environment: BENCH_REPS, BENCH_SIZES ("n:d:k,..."; default 20000:5:15,100000:8:30)."""

import os
import time

import numpy as np
from sklearn.datasets import make_blobs
from sklearn.mixture import GaussianMixture

import kelvra

LIMIT = 1.05
reps = int(os.environ.get("BENCH_REPS", "5"))
sizes = [tuple(int(v) for v in s.split(":"))
         for s in os.environ.get("BENCH_SIZES", "20000:5:15,100000:8:30").split(",")]


def seconds(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def parts(X, mixture):
    fit = GaussianMixture(**mixture.get_params()).fit(X)
    kelvra.merge_hierarchy(fit, X=X, progress=False)


rows = []
for n, d, k in sizes:
    X, _ = make_blobs(n_samples=n, n_features=d, centers=6, random_state=n)
    mixture = GaussianMixture(n_components=k, max_iter=30, random_state=0)
    best = {"estimator": np.inf, "parts": np.inf}
    for _ in range(reps):
        best["estimator"] = min(best["estimator"],
                                seconds(lambda: kelvra.MergedMixture(mixture).fit(X)))
        best["parts"] = min(best["parts"], seconds(lambda: parts(X, mixture)))
    ratio = best["estimator"] / best["parts"]
    rows.append((n, d, k, best["parts"], best["estimator"], ratio))
    print(f"N = {n}, d = {d}, K = {k}: parts {best['parts']:.3f} s, "
          f"MergedMixture.fit {best['estimator']:.3f} s, ratio {ratio:.3f}")

lines = ["# MergedMixture.fit against GaussianMixture.fit + merge_hierarchy()", "",
         f"Best of {reps} alternating rounds; max_iter = 30, seeded; must stay within "
         f"{LIMIT}x.", "",
         "| N | d | K | fit + merge_hierarchy (s) | MergedMixture.fit (s) | ratio |",
         "|---:|---:|---:|---:|---:|---:|"]
lines += [f"| {n} | {d} | {k} | {p:.3f} | {e:.3f} | {r:.3f} |" for n, d, k, p, e, r in rows]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "results-python-estimator.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
worst = max(r[-1] for r in rows)
if worst > LIMIT:
    raise SystemExit(f"MergedMixture.fit took {worst:.3f}x its parts, more than {LIMIT}x.")
