"""The engine's calls with a progress bar that ends however the call ends."""

from . import _engine
from ._checks import report_checks
from ._progress import progress_bar
from .zeros import warn_zeros, zero_remedy

# the engine's error when every criterion left is NaN or -Inf, a ValueError
NoPairError = _engine.NoPairError
NoPairError.__module__ = "kelvra"


def run_merges(p, weight, score, product, threads, progress, arg="posterior", logs=None,
               fit=None, weights=None, rows_checked=False):
    """(a, b, value): the merge record of the hierarchy of posterior p,
    whose values the engine checks on the way (report_checks()); `logs`,
    where given, the log posterior the log-ratio scores read beside p;
    `weights`, the observation weights (check_weights()) or None."""
    bar = progress_bar(progress, p.shape[1], False)
    try:
        found, a, b, value = _engine.checked_merges(
            p, weight, score, product, threads, bar, logs, weights
        )
    except NoPairError as e:
        remedy = "" if logs is not None else zero_remedy(p, score, fit, every=True)
        if not remedy:
            raise
        raise NoPairError(str(e).rstrip(".") + "." + remedy) from None
    finally:
        if bar is not None:
            bar.close()
    if rows_checked:
        # p holds some columns of a posterior whose rows were checked whole
        found = dict(found, rows_off=0)
    report_checks(found, p, arg, stacklevel=4)
    if logs is None:
        warn_zeros(found, p, score, arg, stacklevel=4, fit=fit)
    return a, b, value


def run_criteria(p, weight, score, threads, progress, logs=None, weights=None):
    """The K x K criteria of posterior p, with its log posterior `logs`
    and the observation weights `weights` where given."""
    bar = progress_bar(progress, p.shape[1], True)
    try:
        return _engine.criteria(p, weight, score, threads, bar, logs, weights)
    finally:
        if bar is not None:
            bar.close()
