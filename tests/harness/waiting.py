"""Waiting for a condition in tests: poll what the test needs until it holds, with a
deadline long enough for a loaded two-core machine, and say what was last seen when
the deadline passes.

    shot = wait_until(lambda: take_screenshot(), lambda s: tooltip_in(s), 60, "a tooltip")

Deadlines are generous because they only matter when something is wrong: a test that
passes never waits them out.
"""
import time

# Deadlines (seconds) of the harness's waits.
FIRST_WINDOW = 180  # a program's first window: Wine starting its prefix's services first
WINDOW = 90         # a later window, a window going away, a screen change
EVENT = 120         # a request reaching the stand-in services, a log line


class WaitTimeout(AssertionError):
    """A waited-for condition did not hold in time (a test failure, not an error)."""


def wait_until(probe, ok=bool, timeout=WINDOW, what="the condition", describe=repr, interval=0.2,
               error=WaitTimeout):
    """Calls `probe()` until `ok(value)` holds and gives that value. After `timeout`
    seconds raises `error` naming `what` and the last value (through `describe`)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if ok(value):
            return value
        if time.monotonic() >= deadline:
            raise error("%s: not so after %ss; last seen: %s" % (what, timeout, describe(value)))
        time.sleep(interval)
