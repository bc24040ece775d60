"""Result collection: the generator's protocol, its deadline and failures,
and map with the standard map's argument rules."""
import queue
import threading
import time

import pytest

from bounded_waits import PATIENCE, run_bounded, wait_until
from qxthread import ThreadPoolStatus as S


@pytest.mark.parametrize("iterables, expected", [
    ((), []),
    (([1, 2, 3],), [(1,), (2,), (3,)]),
    (((1, 2),), [(1,), (2,)]),
    ((iter("ab"),), [("a",), ("b",)]),
    (([1, 2, 3], [10, 20]), [(1, 10), (2, 20)]),
    (([1, 2], "xyz", range(5)), [(1, "x", 0), (2, "y", 1)]),
])
def test_prepare_args(make_pool, iterables, expected):
    result = make_pool()._prepare_args(*iterables)
    assert type(result) is list and result == expected


def test_map_puts_one_task_per_argument_set(make_pool):
    pool = make_pool()
    pool.start = lambda: None  # look at the queue before anything runs
    pool.map(divmod, [7, 9, 11], [2, 4])
    tasks = [pool._task_queue.get_nowait() for _ in range(pool.task_count)]
    assert tasks == [(divmod, (7, 2), {}), (divmod, (9, 4), {})]


def test_map_yields_in_completion_order(make_pool):
    pool = make_pool(3)
    it = pool.map(lambda d: time.sleep(d) or d, [0.6, 0.0, 0.3])
    assert list(it) == [0.0, 0.3, 0.6]
    assert pool.status is S.finished or pool.task_finished_count == 3


def test_map_without_iterables_collects_earlier_tasks(make_pool):
    pool = make_pool(2)
    pool.put(abs, -4)
    assert list(pool.map(abs)) == [4]
    pool.clear()
    assert list(pool.map(abs)) == []


def test_map_on_started_pool_leaves_its_iterables_alone(make_pool):
    pool = make_pool(1)
    pool.start()
    consumed = []

    def source():
        consumed.append(1)
        yield 1

    with pytest.raises(RuntimeError, match="^Pool can only be started from unstarted state$"):
        pool.map(abs, source())
    assert consumed == [] and pool.task_count == 0


def test_map_iterable_error_puts_nothing(make_pool):
    pool = make_pool()

    def broken():
        yield 1
        raise OSError("source failed")

    with pytest.raises(OSError, match="source failed"):
        pool.map(abs, broken())
    assert pool.task_count == 0 and pool.status is S.unstarted


def test_start_and_wait_and_map_deliver_the_same_items(make_pool):
    pool = make_pool(4)
    for i in range(50):
        pool.put(divmod, i, 7)
    first = pool.startAndWait()
    pool.clear()
    second = list(pool.map(divmod, range(50), [7] * 50))
    assert sorted(first) == sorted(second) == sorted(divmod(i, 7) for i in range(50))


@pytest.mark.parametrize("timeout", [0, -1, 0.0])
def test_spent_budget_stops_the_pool(make_pool, timeout):
    pool = make_pool(1)
    gate = threading.Event()
    it = pool.map(gate.wait, [PATIENCE, PATIENCE], timeout=timeout)
    with pytest.raises(RuntimeError, match="^ThreadPool operation timed out$") as info:
        next(it)
    gate.set()
    assert isinstance(info.value.__context__, queue.Empty)
    assert info.value.__cause__ is None and not info.value.__suppress_context__
    assert pool.status is S.terminated and pool._task_queue.empty()
    with pytest.raises(StopIteration):
        next(it)


def test_zero_budget_hands_out_what_is_already_there(make_pool):
    pool = make_pool(2)
    for i in range(3):
        pool.put(abs, -i)
    pool.start()
    wait_until(lambda: pool._result_queue.qsize() == 3)
    assert sorted(pool._result_generator(0)) == [0, 1, 2]


def test_deadline_counts_from_the_first_advance(make_pool):
    pool = make_pool(2)
    it = pool.map(abs, range(4), timeout=0.5)
    time.sleep(0.8)
    assert sorted(it) == [0, 1, 2, 3]


def test_one_overall_deadline(make_pool):
    pool = make_pool(1)
    it = pool.map(time.sleep, [0.6] * 5, timeout=1.5)
    t0 = time.monotonic()
    got = [next(it), next(it)]
    with pytest.raises(RuntimeError, match="^ThreadPool operation timed out$"):
        next(it)
    assert time.monotonic() - t0 >= 1.45
    assert got == [None, None]
    pool._workers[0].join(PATIENCE)
    assert pool.status is S.terminated
    assert pool.task_finished_count == 3 and pool.task_count == 5
    assert pool._result_queue.qsize() == 1 and pool._task_queue.empty()
    with pytest.raises(RuntimeError, match="^Pool can only be started from unstarted state$"):
        pool.map(abs, [1])
    with pytest.raises(RuntimeError, match="^Pool can only be started from unstarted state$"):
        pool.start()


def test_unusable_timeout_is_a_pool_error(make_pool):
    pool = make_pool(1)
    it = pool.map(abs, [1], timeout="soon")
    with pytest.raises(RuntimeError, match="^ThreadPool error: unsupported operand") as info:
        next(it)
    assert isinstance(info.value.__context__, TypeError)
    assert pool.status is S.terminated


def test_thrown_exception_stops_the_pool(make_pool):
    pool = make_pool(1)
    it = pool.map(abs, [1, 2, 3])
    assert next(it) in (1, 2, 3)
    boom = ValueError("boom")
    with pytest.raises(RuntimeError, match="^ThreadPool error: boom$") as info:
        it.throw(boom)
    assert info.value.__context__ is boom
    assert pool.status is S.terminated
    with pytest.raises(StopIteration):
        next(it)


def test_close_and_base_exceptions_leave_the_pool_alone(make_pool):
    pool = make_pool(1)
    it = pool.map(abs, [1, 2, 3])
    next(it)
    it.close()
    with pytest.raises(StopIteration):
        next(it)
    assert pool.status is not S.terminated
    wait_until(lambda: pool.status is not S.running)
    pool.clear()
    it = pool.map(abs, [1, 2])
    next(it)
    with pytest.raises(KeyboardInterrupt):
        it.throw(KeyboardInterrupt())
    assert pool.status is not S.terminated


def test_send_resumes_like_next(make_pool):
    pool = make_pool(1)
    it = pool.map(abs, [-1, -2])
    assert it.send(None) == 1
    assert it.send("ignored") == 2
    with pytest.raises(StopIteration):
        it.send(None)


def test_failed_collection_inside_start_and_wait(make_pool):
    pool = make_pool(1)
    pool.put(abs, 1)

    class Broken(queue.Queue):
        def get(self, block=True, timeout=None):
            if block:
                raise OSError("queue gone")
            return super().get(block, timeout)

    pool._result_queue = Broken()  # collection breaks on its first wait
    with pytest.raises(RuntimeError, match="^ThreadPool error: queue gone$") as info:
        pool.startAndWait()
    assert isinstance(info.value.__context__, OSError)
    assert pool.status is S.terminated


def test_two_collectors_share_the_items(make_pool):
    pool = make_pool(2)
    for i in range(40):
        pool.put(abs, -i)
    pool.start()
    a, b = pool._result_generator(), pool._result_generator()
    got = [next(a) for _ in range(20)] + [next(b) for _ in range(20)]
    assert sorted(got) == list(range(40))
    run_bounded(lambda: None)
