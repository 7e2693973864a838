"""Tasks farmed out to joblib's workers: no more workers than can work, and
a count of the tasks finished for a progress bar."""

import numbers

import numpy as np

from ._checks import describe


def workers(n_jobs, n_tasks):
    """The workers for joblib: None for the active backend's own count;
    else n_jobs as joblib reads it (-1 every CPU allowed, -2 all but one,
    and so on, at least one), at most one per task and per CPU allowed,
    so that a large count cannot start more processes than can work."""
    if n_jobs is None:
        return None
    text = ("`n_jobs` must be None or a whole number other than 0 (-1 for every CPU "
            f"allowed, -2 for all but one, and so on), not {describe(n_jobs)}.")
    if isinstance(n_jobs, (bool, np.bool_)) or not isinstance(n_jobs, numbers.Integral):
        raise TypeError(text)
    if n_jobs == 0:
        raise ValueError(text)
    from joblib import cpu_count

    # joblib's count of the CPUs allowed: affinity and cgroup quotas included
    cpus = cpu_count()
    n = int(n_jobs) if n_jobs > 0 else max(cpus + 1 + int(n_jobs), 1)
    return min(n, n_tasks, cpus)


def parallel(n_jobs):
    from joblib import Parallel

    return Parallel(n_jobs=n_jobs)


def run_tasks(runner, f, tasks, bar=None):
    """[f(*t) for t in tasks], in order, on `runner` (a joblib Parallel);
    `tasks` is read lazily, a few ahead of the workers. With `bar` (a
    progress Count), the count of tasks finished is told as each batch of
    them returns, on whichever thread joblib reports it."""
    from joblib import delayed

    failed = []

    def tick():
        if failed:
            return
        try:
            bar(runner.n_completed_tasks)
        except Exception as e:
            # raised on joblib's thread it would be lost: raised at the end
            failed.append(e)

    if bar is not None:
        # joblib calls print_progress() once per batch returned, in every
        # backend, with n_completed_tasks up to date; joblib 1.2 has no
        # results as they come (return_as="generator")
        runner.print_progress = tick
    try:
        runs = runner(delayed(f)(*t) for t in tasks)
    finally:
        if bar is not None:
            bar.close()
    if failed:
        raise failed[0]
    return runs
