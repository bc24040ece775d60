"""Reference leaks on the pool's main paths (run under python3-dbg)."""
import asyncio
import warnings

import pytest
from leakcheck import assert_no_leak

from qxasyncthread import qx_asyerror, qx_asyncThreadPool

pytestmark = pytest.mark.leak


async def value(x=0):
    await asyncio.sleep(0)
    return x


async def failing(x=0):
    raise ValueError("bad")


async def cancelled():
    asyncio.current_task().cancel()
    await asyncio.sleep(1)


def test_configuration_and_task_list():
    def calls():
        pool = qx_asyncThreadPool(3, 1, 0.5)
        pool.setGroupExecInterval(2, 0.0)
        pool.put(value, 1, key=2)
        pool.getStatus
        pool.get_results()
        with pool:
            pass
        pool.clear()
        try:
            pool.setGroupExecInterval(-1, 0)
        except qx_asyerror:
            pass

    assert_no_leak(calls)


@pytest.mark.parametrize("max_workers, group", [(2, 0), (None, 0), (2, 2)])
def test_start(max_workers, group):
    def run():
        pool = qx_asyncThreadPool(max_workers, group, 0.0001)
        pool.max_workers = max_workers
        for i in range(4):
            pool.put(value, i)
        pool.put(failing)
        pool.put(cancelled)
        pool.start()

    assert_no_leak(run, repeat=20, warmup=5)


def test_map_and_its_failures():
    def run():
        pool = qx_asyncThreadPool(2)
        pool.map(value, 1, (2,), [3])
        for args in ((failing, 1, 2), (value, [1, 2])):
            try:
                pool.map(*args)
            except qx_asyerror:
                pass

    assert_no_leak(run, repeat=20, warmup=5)


def test_failed_runs():
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            for max_workers, func in ((0, value), (-1, value), (2, None)):
                pool = qx_asyncThreadPool(max_workers)
                pool.put(func)
                try:
                    pool.start()
                except qx_asyerror:
                    pass

    assert_no_leak(run, repeat=20, warmup=5)


def test_single_submit():
    def run():
        qx_asyncThreadPool.single_submit(value, 1)
        try:
            qx_asyncThreadPool.single_submit(failing)
        except ValueError:
            pass

    assert_no_leak(run, repeat=20, warmup=5)
