"""The default number of threads, by the R package's rule."""

import os
import sys

from ._checks import is_whole


def _wanted():
    env = os.environ.get("KELVRA_NUM_THREADS", "")
    if env:
        try:
            n = float(env)
        except ValueError:
            n = float("nan")
        if not is_whole(n) or n < 1:
            raise ValueError(
                f'`KELVRA_NUM_THREADS` must be a whole number of at least 1, not "{env}".'
            )
        return int(n), "set by KELVRA_NUM_THREADS"
    cores = os.cpu_count() or 1
    s = "" if cores == 1 else "s"
    return max(1, cores // 2), f"half of the {cores} logical processor{s}"


def _caps():
    caps = []
    try:
        limit = float(os.environ.get("OMP_THREAD_LIMIT", ""))
    except ValueError:
        limit = float("nan")
    # the OpenMP runtime ignores a value that is not a positive whole number
    if is_whole(limit) and limit >= 1:
        caps.append((int(min(limit, 2**31 - 1)), "OMP_THREAD_LIMIT"))
    return caps


def threads(verbose=False):
    """The number of threads kelvra uses by default.

    Half the logical processors, at least 1; the environment variable
    ``KELVRA_NUM_THREADS`` sets it for the process, and ``OMP_THREAD_LIMIT``
    caps it either way. Results are the same for every count.

    Parameters
    ----------
    verbose : bool
        Also print where the count comes from.

    Returns
    -------
    int
    """
    if not isinstance(verbose, bool):
        raise TypeError(f"`verbose` must be True or False, not {verbose!r}.")
    n, why = _wanted()
    caps = _caps()
    n = min([n] + [c for c, _ in caps])
    if verbose:
        reasons = [why] + [f"{w} caps it at {c}" for c, w in caps]
        s = "" if n == 1 else "s"
        print(f"kelvra uses {n} thread{s}: {'; '.join(reasons)}.", file=sys.stderr)
    return n
