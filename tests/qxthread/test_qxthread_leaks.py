"""Reference leaks on the pool's main paths (run under python3-dbg).

Every round ends with all of its worker threads joined, so that no thread
still holds references while the total is read. Workers that end at once
(one worker in single mode, group mode) keep the rounds short."""
import threading

import pytest

from leakcheck import assert_no_leak
from bounded_waits import PATIENCE, wait_until
from qxthread import ThreadPoolStatus as S, qx_ThreadPool

pytestmark = pytest.mark.leak

# Each call starts threads: fewer calls per round than the default.
ROUNDS = dict(repeat=30, rounds=5, warmup=5)


def joined(pool):
    for t in pool._workers:
        t.join(PATIENCE)
        assert not t.is_alive()


def fail(i):
    if i % 2:
        raise ValueError(i)
    return i


def pool_with(tasks, workers=1, group=0):
    pool = qx_ThreadPool(workers)
    if group:
        pool.setGroupExecInterval(group, 0)
    for i in range(tasks):
        pool.put(fail, i)
    return pool


@pytest.mark.parametrize("workers, group", [(1, 0), (3, 2)], ids=["single", "group"])
def test_put_and_start_and_wait(workers, group):
    def run():
        pool = pool_with(6, workers, group)
        pool.put(dict, a=1)
        results = pool.startAndWait()
        assert len(results) == 7
        joined(pool)

    assert_no_leak(run, **ROUNDS)


@pytest.mark.parametrize("timeout", [None, PATIENCE])
def test_consumed_map(timeout):
    def run():
        pool = qx_ThreadPool(1)
        assert sorted(map(str, pool.map(fail, range(5), timeout=timeout))) == \
            ["0", "1", "2", "3", "4"]
        pool2 = qx_ThreadPool(2)
        pool2.setGroupExecInterval(3, 0)
        assert sorted(pool2.map(pow, [1, 2, 3], [2, 2, 2], timeout=timeout)) == [1, 4, 9]
        joined(pool)
        joined(pool2)

    assert_no_leak(run, **ROUNDS)


def test_result_generator_close_and_throw():
    def run():
        # Closed after the first item: the pool is left alone.
        pool = pool_with(3)
        gen = pool.map(abs, [-1, -2])
        next(gen)
        gen.close()
        joined(pool)
        # An Exception thrown in stops the pool and becomes the context.
        pool = pool_with(3)
        gen = pool.map(abs, [-1])
        next(gen)
        with pytest.raises(RuntimeError, match="ThreadPool error: thrown"):
            gen.throw(ValueError("thrown"))
        assert pool.status is S.terminated
        joined(pool)
        # Anything outside Exception passes through.
        pool = pool_with(2)
        gen = pool._result_generator()
        pool.start()
        next(gen)
        with pytest.raises(KeyboardInterrupt):
            gen.throw(KeyboardInterrupt)
        joined(pool)
        # A spent budget and an unusable one, on a pool without workers.
        for timeout, message in [(0, "timed out"), ("x", "ThreadPool error: ")]:
            pool = pool_with(1)
            with pytest.raises(RuntimeError, match=message):
                next(pool._result_generator(timeout))
        pool._result_generator(1)  # never advanced: dropped unstarted

    assert_no_leak(run, **ROUNDS)


def test_stop_any_way():
    def run():
        pool = pool_with(4)
        pool.stopAnyWay()
        pool.stopAnyWay()
        pool = pool_with(50, 2, 3)
        pool.start()
        pool.stopAnyWay()
        joined(pool)
        # A worker busy in a task that the stop itself lets go.
        pool = qx_ThreadPool(1)
        for _ in range(5):
            pool.put(pool._stop_event.wait, PATIENCE)
        pool.start()
        pool.stopAnyWay()
        joined(pool)
        assert pool.status is S.terminated

    assert_no_leak(run, **ROUNDS)


def test_collection_ended_by_a_stop():
    def run():
        # Stopped by a task: the collection returns what it has.
        pool = qx_ThreadPool(1)
        pool.put(abs, -1)
        pool.put(pool.stopAnyWay)
        pool.put(pool._stop_event.wait, PATIENCE)
        assert len(pool.startAndWait()) <= 2
        joined(pool)
        # Advanced only after the stop: it ends without waiting.
        pool = qx_ThreadPool(1)
        gen = pool.map(pool._stop_event.wait, [PATIENCE, PATIENCE])
        pool.stopAnyWay()
        joined(pool)
        assert list(gen) in ([], [True])

    assert_no_leak(run, **ROUNDS)


def test_clear_and_run_again():
    def run():
        pool = pool_with(3)
        pool.startAndWait()
        pool.clear()
        pool.put(fail, 2)
        pool.start()
        assert list(pool._result_generator()) == [2]
        joined(pool)
        pool.stopAnyWay()
        pool.put(fail, 4)
        pool.clear()
        pool.put(fail, 6)
        assert pool.startAndWait() == [6]
        joined(pool)

    assert_no_leak(run, **ROUNDS)


def test_context_manager():
    def run():
        with pool_with(4) as pool:
            pool.start()
        joined(pool)
        with pool_with(4) as pool:
            assert len(pool.startAndWait()) == 4
        joined(pool)
        with pool_with(4) as pool:
            next(pool.map(fail, [8]))
        joined(pool)
        with pytest.raises(KeyError):
            with pool_with(3) as pool:
                pool.start()
                raise KeyError("in the block")
        joined(pool)
        with qx_ThreadPool() as pool:
            pass

    assert_no_leak(run, **ROUNDS)


def test_tasks_raising(monkeypatch):
    # The ended worker's SystemExit is expected; threading reports it.
    monkeypatch.setattr(threading, "excepthook", lambda args: None)

    def boom():
        raise SystemExit("ends its worker")

    def run():
        pool = qx_ThreadPool(1)
        for i in range(4):
            pool.put(fail, 2 * i + 1)
            pool.put(int, "nan")
        results = pool.startAndWait()
        assert all(isinstance(r, ValueError) for r in results) and len(results) == 8
        joined(pool)
        # A task that ends its worker: its successor finishes the run.
        for group in (0, 2):
            pool = pool_with(3, 1, group)
            pool.put(boom)
            pool.put(fail, 4)
            assert len(pool.startAndWait()) == 5
            wait_until(lambda: len(pool._workers) == 2)
            joined(pool)

    assert_no_leak(run, **ROUNDS)


def test_refusals():
    def run():
        pool = qx_ThreadPool(1)
        for args in [(-1, 0), (1, -1), (1.5, 0), (None, 0)]:
            with pytest.raises((ValueError, TypeError)):
                pool.setGroupExecInterval(*args)
        pool.max_workers = 0
        for call in (pool.start, pool.startAndWait, lambda: pool.map(abs, [1])):
            with pytest.raises(ValueError):
                call()
        pool.max_workers = 1
        gate = threading.Event()
        pool.put(gate.wait, PATIENCE)
        pool.start()
        for call in (pool.start, lambda: pool.put(abs, 1), pool.clear,
                     lambda: pool.map(abs, iter([1]))):
            with pytest.raises(RuntimeError):
                call()
        gate.set()
        assert list(pool._result_generator()) == [True]
        joined(pool)

    assert_no_leak(run, **ROUNDS)
