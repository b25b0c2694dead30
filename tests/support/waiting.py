"""Waiting on a condition with a deadline, for the test scripts."""

import time


def wait_until(predicate, timeout, what="the condition", interval=0.05):
    """Returns the first true value of predicate(), polled until `timeout`
    seconds have passed; then fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %ss waiting for %s (last seen: %r)"
                                 % (timeout, what, value))
        time.sleep(interval)
