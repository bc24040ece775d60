"""Bounded waits for tests of threads and loops: they fail instead of hanging."""
import threading
import time

# Generous bound for anything that must end; no test relies on it for speed.
PATIENCE = 20.0


def run_bounded(fn, timeout=PATIENCE):
    """Runs fn in a helper thread; fails instead of hanging the suite."""
    box = {}

    def target():
        try:
            box["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed to the test
            box["error"] = e

    t = threading.Thread(target=target, daemon=True)
    t.start()
    t.join(timeout)
    assert not t.is_alive(), "call did not return"
    if "error" in box:
        raise box["error"]
    return box["value"]


def wait_until(predicate, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition never became true"
        time.sleep(0.005)
