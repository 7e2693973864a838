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


def interrupt_after(what, delay):
    child = subprocess.Popen([sys.executable, "-P", os.path.join(HERE, "interrupt_child.py"), what],
                             stdout=subprocess.PIPE, text=True, cwd=HERE)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        lines = [child.stdout.readline().split() for _ in range(3)]
        child.wait(timeout=60)
    finally:
        child.kill()
    return sent, lines


@pytest.mark.parametrize("what,delay", [("merges", 0.02), ("merges", 0.4), ("merges", 2.5),
                                        ("matrix", 0.3)])
def test_ctrl_c_stops_the_call_at_once(what, delay):
    sent, (ended, live, after) = interrupt_after(what, delay)
    assert ended[0] == "interrupted"
    assert float(ended[1]) - sent < 1.0
    assert live == ["live", "0"] and after == ["next", "True"]
