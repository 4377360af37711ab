"""The end-to-end cases' one way of waiting for something to happen."""
import time


def wait_until(probe, what, guard, fail=None, detail=None, gone=None, interval=0.1):
    """Asks probe() every `interval` seconds until it answers something true, and returns that.

    Past `guard` seconds it fails with "never: <what>", followed on the next line by detail() when
    given. gone(), when given, is asked on every round: a text from it fails at once with that text
    (a player that ended will never show what is waited for). Failing is fail(message), a test
    case's fail for example; without one, AssertionError."""
    def give_up(message):
        if detail is not None:
            message += "\n" + detail()
        if fail is not None:
            fail(message)
        raise AssertionError(message)

    deadline = time.monotonic() + guard
    while True:
        value = probe()
        if value:
            return value
        if gone is not None and (reason := gone()):
            give_up(reason)
        if time.monotonic() > deadline:
            give_up(f"never: {what}")
        time.sleep(interval)
