import threading

import pytest

import qxthread

# Generous bound for anything that must end; no test relies on it for speed.
PATIENCE = 20.0


@pytest.fixture
def make_pool():
    """Pools made through this fixture are stopped at the end of the test."""
    pools = []

    def make(*args, **kwargs):
        pool = qxthread.qx_ThreadPool(*args, **kwargs)
        pools.append(pool)
        return pool

    yield make
    for pool in pools:
        pool.stopAnyWay()
        for t in pool._workers:
            t.join(PATIENCE)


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
    import time
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition never became true"
        time.sleep(0.005)
