"""The number of threads: the native core's rule, which the R package shares."""

import numbers
import os
import sys

import numpy as np

from . import _engine
from ._checks import describe, is_whole


def _processors():
    return os.cpu_count() or 1


def check_threads(threads):
    """A `threads` argument as a count: -1 means every logical processor, as
    scikit-learn's ``n_jobs``; a whole float counts as its int (2.0 as 2),
    as the R package's counts are doubles. The core's rule words the error."""
    shown = describe(threads)
    if isinstance(threads, numbers.Integral) and len(shown) > 40:
        # a message stays one line, as describe() cuts a string
        shown = f"an integer of {len(shown.lstrip('-'))} digits"
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Real):
        try:
            _engine.checked_threads(float("nan"), shown, 1)
        except ValueError as e:
            raise TypeError(str(e)) from None
    value = float("nan")
    if isinstance(threads, numbers.Integral) or is_whole(threads):
        # past any machine's processors a count is capped, however large
        value = float(max(min(int(threads), 2**31 - 1), -(2**31)))
    return _engine.checked_threads(value, shown, _processors())


def threads(verbose: bool = False) -> int:
    """The number of threads kelvra uses by default.

    Half the logical processors, at least 1, and no more than
    ``OMP_NUM_THREADS`` (its first number) asks of OpenMP, so that a worker
    started with ``OMP_NUM_THREADS=1`` (as joblib starts its workers) stays on
    one thread. The environment variable ``KELVRA_NUM_THREADS`` sets the
    count for the process and wins over ``OMP_NUM_THREADS``.
    ``OMP_THREAD_LIMIT`` caps every count, set or not, since the OpenMP
    runtime enforces it whatever is asked. A process forked after kelvra was
    loaded runs on one thread, whatever count it asks for: OpenMP's threads
    do not survive a fork. Results are the same for every count; the R
    package follows the same rule.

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
    n, message = _engine.default_threads(_processors())
    if verbose:
        print(message, file=sys.stderr)
    return n
