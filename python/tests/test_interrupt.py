"""Ctrl-C during a long call: KeyboardInterrupt soon after the signal, at
every stage, nothing left behind, the next call right. Loosely bounded: the
bench measures the latency."""

import os
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


def interrupt_at(what, stage):
    """Signals the child once it reports that its call is in `stage`."""
    child = subprocess.Popen([sys.executable, "-P", os.path.join(HERE, "interrupt_child.py"), what,
                              str(stage)], stdout=subprocess.PIPE, text=True, cwd=HERE)
    try:
        assert child.stdout.readline().strip() == "ready"
        entered = child.stdout.readline().split()
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        lines = [child.stdout.readline().split() for _ in range(3)]
        child.wait(timeout=60)
    finally:
        child.kill()
    return entered, sent, lines


# the first table (stage 0), the first merge and a later one; the criteria
@pytest.mark.parametrize("what,stage", [("merges", 0), ("merges", 1), ("merges", 15),
                                        ("matrix", 0)])
def test_ctrl_c_stops_the_call_at_once(what, stage):
    entered, sent, (ended, live, after) = interrupt_at(what, stage)
    assert entered[0] == "entered" and int(entered[1]) >= stage
    assert ended[0] == "interrupted"
    assert float(ended[1]) - sent < 1.0
    assert live == ["live", "0"] and after == ["next", "True"]
