"""The worker loop: single and group mode, pauses, exceptions inside and
outside Exception, forced stops raced against busy workers, and load."""
import random
import threading
import time
import types

import pytest

import qxthread
from bounded_waits import PATIENCE, run_bounded, wait_until
from qxthread import ThreadPoolStatus as S


@pytest.fixture
def sleeps(monkeypatch):
    """Records the module's time.sleep calls in one event log with the tasks."""
    log = []
    real = time

    def sleep(seconds):
        log.append(("sleep", seconds))
        real.sleep(seconds)

    monkeypatch.setattr(qxthread, "time", types.SimpleNamespace(time=real.time, sleep=sleep))
    return log


def test_single_worker_runs_tasks_in_queue_order(make_pool):
    pool = make_pool(1)
    order = []
    for i in range(30):
        pool.put(order.append, i)
    assert pool.startAndWait() == [None] * 30
    assert order == list(range(30))
    pool._workers[0].join(PATIENCE)
    assert not pool._workers[0].is_alive() and pool.status is S.finished


def test_exception_result_counts_like_a_return(make_pool):
    pool = make_pool(1)
    pool.put(int, "not a number")
    pool.start()
    wait_until(lambda: pool.task_finished_count == 1)
    item = pool._result_queue.get(timeout=PATIENCE)
    assert isinstance(item, ValueError)
    assert (pool.task_count, pool.task_finished_count, pool.task_unfinished_count) == (1, 1, 0)


def test_group_mode_pauses_between_groups_only_while_tasks_remain(make_pool, sleeps):
    pool = make_pool(1)
    pool.setGroupExecInterval(2, 0.05)
    for i in range(1, 6):
        pool.put(lambda i=i: sleeps.append(("task", i)))
    run_bounded(pool.startAndWait)
    assert sleeps == [("task", 1), ("task", 2), ("sleep", 0.05), ("task", 3), ("task", 4),
                      ("sleep", 0.05), ("task", 5)]
    pool._workers[0].join(PATIENCE)
    assert not pool._workers[0].is_alive() and pool.status is S.finished


def test_group_mode_without_interval_never_sleeps_between_groups(make_pool, sleeps):
    pool = make_pool(1)
    pool.setGroupExecInterval(2, 0)
    for i in range(6):
        pool.put(abs, -i)
    assert run_bounded(pool.startAndWait) == list(range(6))
    assert sleeps == []


def test_group_mode_all_workers_end_even_without_tasks(make_pool):
    pool = make_pool(4)
    pool.setGroupExecInterval(3, 0)
    assert pool.startAndWait() == []
    for t in pool._workers:
        t.join(PATIENCE)
    assert not any(t.is_alive() for t in pool._workers) and pool.status is S.finished


def test_group_mode_with_several_workers_runs_everything(make_pool):
    pool = make_pool(4)
    pool.setGroupExecInterval(3, 0.001)
    for i in range(200):
        pool.put(pow, i, 2)
    assert sorted(run_bounded(pool.startAndWait)) == [i * i for i in range(200)]
    for t in pool._workers:
        t.join(PATIENCE)
    assert not any(t.is_alive() for t in pool._workers)


def test_mode_change_applies_at_the_next_pass(make_pool):
    pool = make_pool(1)
    gate = threading.Event()
    pool.put(gate.wait)
    for i in range(5):
        pool.put(abs, -i)
    pool.start()
    wait_until(lambda: pool._task_queue.qsize() == 5)
    pool.setGroupExecInterval(2, 0)
    gate.set()
    assert sorted(run_bounded(lambda: list(pool._result_generator())), key=str) == \
        [0, 1, 2, 3, 4, True]


def test_stop_during_group_run_finishes_taken_tasks_only(make_pool):
    pool = make_pool(2)
    pool.setGroupExecInterval(3, 0)
    started, gate = [], threading.Event()

    def task(i):
        started.append(i)
        gate.wait(PATIENCE)
        return i

    for i in range(30):
        pool.put(task, i)
    pool.start()
    wait_until(lambda: len(started) == 2)
    # Each worker holds a group of three; the rest is drained by the stop.
    run_bounded(pool.stopAnyWay)
    gate.set()
    for t in pool._workers:
        t.join(PATIENCE)
    assert pool.status is S.terminated and pool._task_queue.empty()
    assert sorted(started) == list(range(6))
    assert pool.task_finished_count == 6 and pool._result_queue.qsize() == 6


@pytest.mark.parametrize("group", [0, 3])
@pytest.mark.parametrize("fatal", [SystemExit, KeyboardInterrupt])
def test_exception_outside_exception_loses_no_task(make_pool, monkeypatch, group, fatal):
    reported = []
    monkeypatch.setattr(threading, "excepthook", lambda args: reported.append(args.exc_type))
    pool = make_pool(1)
    pool.setGroupExecInterval(group, 0)
    boom = fatal("stop here")

    def end_worker():
        raise boom

    for i in range(3):
        pool.put(abs, -i)
    pool.put(end_worker)
    for i in range(3, 7):
        pool.put(abs, -i)
    results = run_bounded(pool.startAndWait)
    assert len(results) == 8 and results.count(boom) == 1
    assert sorted(r for r in results if r is not boom) == list(range(7))
    assert pool.task_finished_count == 8
    wait_until(lambda: len(pool._workers) == 2)  # the ended worker's successor
    pool._workers[0].join(PATIENCE)
    assert not pool._workers[0].is_alive()
    wait_until(lambda: pool.status is S.finished)
    if fatal is KeyboardInterrupt:
        assert reported == [KeyboardInterrupt]


def test_exception_elsewhere_in_a_pass_is_swallowed(make_pool):
    pool = make_pool(1)
    pool._task_queue.put(("not", "a task"))  # two items: the unpacking fails
    pool.put(abs, -3)
    pool.start()
    wait_until(lambda: pool.task_finished_count == 1)
    assert pool._result_queue.get(timeout=PATIENCE) == 3


CUBES = {pow(i, 3) for i in range(2000)}


def _busy(i):
    # Alternately holds the GIL and lets it go, so stops land everywhere.
    if i % 3 == 0:
        time.sleep(0)
    return pow(i, 3)


@pytest.mark.parametrize("group, interval", [(0, 0), (4, 0), (4, 0.001)])
def test_stop_raced_against_busy_workers(make_pool, group, interval):
    rng = random.Random(group)
    workers, n = 8, 2000
    for _ in range(10):
        pool = make_pool(workers)
        pool.setGroupExecInterval(group, interval)
        for i in range(n):
            pool.put(_busy, i)
        pool.start()
        time.sleep(rng.random() * 0.01)
        run_bounded(pool.stopAnyWay)
        assert pool.status is S.terminated and pool._task_queue.empty()
        for t in pool._workers:
            t.join(PATIENCE)
            assert not t.is_alive()
        # Stopped for good; the counters are the workers' alone.
        assert pool.status is S.terminated and pool._task_queue.empty()
        assert pool.task_count == n
        assert pool.task_finished_count + pool.task_unfinished_count == n
        # Only tasks already in hand at the drain leave results behind.
        left = [pool._result_queue.get_nowait() for _ in range(pool._result_queue.qsize())]
        assert len(left) <= workers * max(group, 1)
        assert set(left) <= CUBES


@pytest.mark.parametrize("group", [0, 3])
def test_stops_raced_against_each_other_and_a_collector(make_pool, group):
    """Two stops and a collector with a deadline at once: nothing waits forever."""
    for _ in range(3):
        pool = make_pool(8)
        pool.setGroupExecInterval(group, 0)
        for i in range(2000):
            pool.put(_busy, i)
        pool.start()
        collected, errors = [], []

        def collect():
            try:
                collected.extend(pool._result_generator(0.25))
            except RuntimeError as e:
                errors.append(str(e))

        threads = [threading.Thread(target=f) for f in (collect, pool.stopAnyWay, pool.stopAnyWay)]
        for t in threads:
            t.start()
        for t in threads + pool._workers:
            t.join(PATIENCE * 2)
            assert not t.is_alive()
        assert pool.status is S.terminated and pool._task_queue.empty()
        # Unless it got everything first, the collector ran out of results.
        assert len(collected) == 2000 or errors == ["ThreadPool operation timed out"]


@pytest.mark.parametrize("group", [0, 5])
def test_many_tasks_with_random_exceptions_lose_no_result(make_pool, group):
    n = 100_000
    rng = random.Random(7)
    fails = {i for i in range(n) if rng.random() < 0.2}

    def task(i):
        if i in fails:
            raise KeyError(i)
        return i

    pool = make_pool(16)
    pool.setGroupExecInterval(group, 0)
    for i in range(n):
        pool.put(task, i)
    results = run_bounded(pool.startAndWait, timeout=120)
    assert len(results) == n
    errors = {r.args[0] for r in results if isinstance(r, KeyError)}
    values = [r for r in results if not isinstance(r, KeyError)]
    assert errors == fails
    assert sorted(values) == sorted(set(range(n)) - fails)
    assert (pool.task_finished_count, pool.task_unfinished_count) == (n, 0)


def _run_ending_its_worker_last(pool, others):
    """Puts `others` quick tasks, then one that waits for them and raises
    SystemExit: the last task of the run ends its worker."""
    for i in range(others):
        pool.put(abs, -i)

    def end_worker():
        wait_until(lambda: pool.task_finished_count == others)
        raise SystemExit("last task ends its worker")

    pool.put(end_worker)


@pytest.mark.parametrize("workers", [1, 3])
@pytest.mark.parametrize("group", [0, 2])
def test_a_run_whose_last_task_ends_its_worker_is_finished_on_return(make_pool, monkeypatch,
                                                                     workers, group):
    monkeypatch.setattr(threading, "excepthook", lambda args: None)
    for _ in range(40):                          # the window was open every time, or briefly
        pool = make_pool(workers)
        pool.setGroupExecInterval(group, 0)
        _run_ending_its_worker_last(pool, 3)
        results = run_bounded(pool.startAndWait)
        assert pool.status is S.finished
        assert len(results) == 4 and isinstance(results[-1], SystemExit)
        pool.clear()                             # no "while pool is running"
        assert pool.status is S.unstarted


@pytest.mark.parametrize("group", [0, 2])
def test_a_stopped_run_whose_last_task_ends_its_worker_stays_terminated(make_pool, monkeypatch,
                                                                        group):
    monkeypatch.setattr(threading, "excepthook", lambda args: None)
    pool = make_pool(1)
    pool.setGroupExecInterval(group, 0)
    started, gate = threading.Event(), threading.Event()

    def end_worker():
        started.set()
        gate.wait(PATIENCE)
        raise SystemExit("after the stop")

    pool.put(end_worker)
    pool.start()
    assert started.wait(PATIENCE)
    run_bounded(pool.stopAnyWay)
    gate.set()
    pool._workers[0].join(PATIENCE)
    assert pool.task_finished_count == 1 and pool.status is S.terminated
    assert len(pool._workers) == 1               # no successor for a stopped run
