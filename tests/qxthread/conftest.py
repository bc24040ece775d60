import pytest

import qxthread
from bounded_waits import PATIENCE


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
