"""States, refusals, counters, clearing, stopping and the context manager."""
import os
import queue
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from bounded_waits import PATIENCE, run_bounded, wait_until
from qxthread import ThreadPoolStatus as S


def test_new_pool_state(make_pool):
    pool = make_pool()
    assert list(vars(pool)) == [
        "max_workers", "daemon", "status", "task_count", "task_finished_count",
        "task_unfinished_count", "_task_queue", "_result_queue", "_workers", "_stop_event",
        "_group_size", "_group_interval", "_lock"]
    assert (pool.max_workers, pool.daemon, pool.status) == (5, False, S.unstarted)
    assert (pool.task_count, pool.task_finished_count, pool.task_unfinished_count) == (0, 0, 0)
    assert type(pool._task_queue) is queue.Queue and pool._task_queue.maxsize == 0
    assert type(pool._result_queue) is queue.Queue and pool._result_queue.empty()
    assert pool._workers == []
    assert type(pool._stop_event) is threading.Event and not pool._stop_event.is_set()
    assert type(pool._lock) is type(threading.Lock())
    assert (pool._group_size, pool._group_interval) == (0, 0.0)
    assert type(pool._group_interval) is float
    other = make_pool("any", daemon=[1])
    assert other.max_workers == "any" and other.daemon == [1]


@pytest.mark.parametrize("group, interval, error, message", [
    (-1, 0, ValueError, "Group size cannot be negative"),
    (2, -0.5, ValueError, "Time interval cannot be negative"),
    (None, 0, TypeError, "'<' not supported"),
    (1, None, TypeError, "'<' not supported"),
    (2.5, 0.1, TypeError, "Group size must be an integer"),
])
def test_set_group_exec_interval_refusals_change_nothing(make_pool, group, interval, error, message):
    pool = make_pool()
    pool.setGroupExecInterval(3, 0.25)
    with pytest.raises(error, match=message):
        pool.setGroupExecInterval(group, interval)
    assert (pool._group_size, pool._group_interval) == (3, 0.25)


def test_set_group_exec_interval_stores_as_given(make_pool):
    pool = make_pool()
    pool.setGroupExecInterval(0, 0)
    assert (pool._group_size, pool._group_interval) == (0, 0)
    pool.setGroupExecInterval(4, 1)
    assert (pool._group_size, pool._group_interval) == (4, 1)


def test_put_counts_and_queues_tasks(make_pool):
    pool = make_pool()
    pool.put(divmod, 7, 2)
    pool.put(sorted, [3, 1], reverse=True)
    assert (pool.task_count, pool.task_unfinished_count, pool.task_finished_count) == (2, 2, 0)
    assert pool._task_queue.get_nowait() == (divmod, (7, 2), {})
    assert pool._task_queue.get_nowait() == (sorted, ([3, 1],), {"reverse": True})


def test_put_refused_once_started_accepted_when_terminated(make_pool):
    pool = make_pool(1)
    pool.put(abs, -1)
    pool.start()
    with pytest.raises(RuntimeError, match="^Cannot add tasks after pool has started$"):
        pool.put(abs, 1)
    wait_until(lambda: pool.status is S.finished)
    with pytest.raises(RuntimeError, match="^Cannot add tasks after pool has started$"):
        pool.put(abs, 1)
    pool.stopAnyWay()
    pool.put(abs, 2)
    assert pool.task_count == 2 and pool.status is S.terminated
    with pytest.raises(RuntimeError, match="^Pool can only be started from unstarted state$"):
        pool.start()


@pytest.mark.parametrize("method", ["start", "startAndWait"])
def test_second_start_refused(make_pool, method):
    pool = make_pool(1)
    pool.start()
    workers = list(pool._workers)
    with pytest.raises(RuntimeError, match="^Pool can only be started from unstarted state$"):
        getattr(pool, method)()
    assert pool._workers == workers


@pytest.mark.parametrize("max_workers", [0, -2, 2.5, "3", None])
@pytest.mark.parametrize("how", ["start", "startAndWait", "map"])
def test_unusable_max_workers_refused_before_anything_changes(make_pool, max_workers, how):
    pool = make_pool(max_workers)
    pool.put(abs, -1)
    items = iter([1, 2])
    with pytest.raises(ValueError, match="max_workers must be an integer of at least 1"):
        if how == "map":
            pool.map(abs, items)
        else:
            getattr(pool, how)()
    assert pool.status is S.unstarted and pool._workers == [] and pool.task_count == 1
    assert next(items) == 1  # map left its iterable alone


def test_start_and_wait_without_tasks(make_pool):
    pool = make_pool(3)
    assert pool.startAndWait() == []
    assert len(pool._workers) == 3


def test_start_and_wait_returns_every_result_with_exceptions_as_values(make_pool):
    pool = make_pool(4)
    err = ValueError("same object")

    def raise_it():
        raise err

    for i in range(20):
        pool.put(pow, i, 2)
    pool.put(raise_it)
    pool.put(lambda: err)
    pool.put(int, "x")
    results = pool.startAndWait()
    assert len(results) == 23
    assert sorted(r for r in results if isinstance(r, int)) == [i * i for i in range(20)]
    assert [r for r in results if r is err] == [err, err]
    assert sum(isinstance(r, ValueError) and r is not err for r in results) == 1
    assert (pool.task_finished_count, pool.task_unfinished_count) == (23, 0)


def test_clear_after_finished_run_resets_and_drops_leftover_results(make_pool):
    pool = make_pool(2)
    for i in range(4):
        pool.put(abs, -i)
    pool.start()
    wait_until(lambda: pool.status is S.finished)
    assert pool._result_queue.qsize() == 4
    pool.clear()
    assert pool.status is S.unstarted
    assert (pool.task_count, pool.task_finished_count, pool.task_unfinished_count) == (0, 0, 0)
    assert pool._result_queue.empty() and pool._task_queue.empty()
    pool.put(str, "fresh")
    assert pool.startAndWait() == ["fresh"]


def test_clear_refused_while_running(make_pool):
    pool = make_pool(1)
    gate = threading.Event()
    pool.put(gate.wait)
    pool.start()
    with pytest.raises(RuntimeError, match="^Cannot clear tasks while pool is running$"):
        pool.clear()
    assert pool.task_count == 1
    gate.set()


def test_stop_any_way_on_unstarted_pool(make_pool):
    pool = make_pool()
    for i in range(3):
        pool.put(abs, i)
    pool.stopAnyWay()
    pool.stopAnyWay()
    assert pool.status is S.terminated and pool._task_queue.empty()
    assert (pool.task_count, pool.task_unfinished_count) == (3, 3)
    assert pool._stop_event.is_set()


def test_stopped_and_cleared_pool_runs_again(make_pool):
    pool = make_pool(2)
    gate = threading.Event()
    pool.put(gate.wait)
    pool.put(gate.wait)
    pool.put(abs, -5)
    pool.start()
    pool.stopAnyWay()
    gate.set()
    pool.clear()
    assert not pool._stop_event.is_set()
    for i in range(6):
        pool.put(abs, -i)
    assert sorted(run_bounded(pool.startAndWait)) == list(range(6))
    assert pool.status is S.finished


def test_stopped_pool_stays_terminated_when_the_last_task_ends_later(make_pool):
    pool = make_pool(1)
    gate = threading.Event()
    pool.put(gate.wait)
    pool.start()
    wait_until(lambda: pool._task_queue.empty())
    pool.stopAnyWay()
    gate.set()
    pool._workers[0].join(PATIENCE)
    assert pool.task_finished_count == pool.task_count == 1
    assert pool.status is S.terminated
    assert pool._result_queue.get_nowait() is True  # produced after the drain


def test_workers_grow_with_each_start_and_all_finish(make_pool):
    pool = make_pool(3)
    pool.put(abs, 1)
    pool.startAndWait()
    pool.clear()
    pool.put(abs, 2)
    pool.startAndWait()
    assert len(pool._workers) == 6
    for t in pool._workers:
        t.join(PATIENCE)
        assert not t.is_alive()
        assert t.daemon is False


def test_idle_single_mode_workers_end_with_the_run(make_pool):
    pool = make_pool(3)
    pool.put(abs, -1)
    assert pool.startAndWait() == [1]
    for t in pool._workers:
        t.join(PATIENCE)
    assert not any(t.is_alive() for t in pool._workers)
    assert pool.status is S.finished


def test_no_earlier_worker_takes_tasks_put_after_clear(make_pool):
    pool = make_pool(4)
    pool.put(abs, -1)
    assert pool.startAndWait() == [1]
    pool.clear()  # the idle workers of that run are still polling here
    ran = []
    pool.put(ran.append, "late")
    time.sleep(0.3)
    assert ran == [] and pool.status is S.unstarted and pool.task_finished_count == 0
    assert run_bounded(pool.startAndWait) == [None]
    assert ran == ["late"]


def test_daemon_flag_reaches_the_workers(make_pool):
    pool = make_pool(2, daemon=True)
    pool.start()
    assert [t.daemon for t in pool._workers] == [True, True]
    assert all(t._target == pool._worker for t in pool._workers)


FINISHED_RUN_SCRIPT = textwrap.dedent("""
    import qxthread
    pool = qxthread.qx_ThreadPool(6)
    for i in range(10):
        pool.put(pow, i, 2)
    print(sorted(pool.startAndWait()))
""")


def test_finished_non_daemon_pool_lets_the_interpreter_exit():
    done = subprocess.run([sys.executable, "-c", FINISHED_RUN_SCRIPT], capture_output=True,
                          text=True, timeout=60, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str([i * i for i in range(10)])


def test_with_binds_the_pool_and_unstarted_exit_does_nothing(make_pool):
    pool = make_pool()
    with pool as bound:
        pool.put(abs, 1)
    assert bound is pool
    assert pool.status is S.unstarted and pool.task_count == 1


def test_with_exception_stops_and_propagates(make_pool):
    pool = make_pool(1)
    gate = threading.Event()
    with pytest.raises(KeyError):
        with pool:
            pool.put(gate.wait)
            pool.put(abs, 1)
            pool.start()
            raise KeyError("x")
    gate.set()
    assert pool.status is S.terminated


def test_with_normal_exit_waits_for_uncollected_results(make_pool):
    pool = make_pool(2)
    with pool:
        for i in range(6):
            pool.put(time.sleep, 0.02)
        pool.start()
    assert pool.task_finished_count == 6 and pool._result_queue.empty()


@pytest.mark.parametrize("taken", [0, 2, 5])
def test_with_exit_after_collecting_some_results(make_pool, taken):
    pool = make_pool(2)

    def body():
        with pool:
            it = pool.map(lambda x: time.sleep(0.02) or x, range(5))
            for _ in range(taken):
                next(it)
        return pool.task_finished_count

    assert run_bounded(body) == 5
    assert pool._result_queue.empty()
