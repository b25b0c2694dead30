"""Waiting on a condition with a deadline, for the test scripts."""

import time


def wait_until(predicate, timeout, what="the condition", interval=0.05, seen=None):
    """Returns the first true value of predicate(), polled until `timeout`
    seconds have passed; then fails naming `what`, the last value and, when
    `seen` is given, what seen() tells of the state then (the windows shown,
    the program's last lines), so that the failure says what was there."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            message = "timed out after %ss waiting for %s (last seen: %r)" % (timeout, what, value)
            if seen is not None:
                try:
                    message += "\n" + seen()
                except Exception as error:  # the failure itself must still be told
                    message += "\n(the state could not be read: %r)" % error
            raise AssertionError(message)
        time.sleep(interval)
