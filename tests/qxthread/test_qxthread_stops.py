"""A stop ends every wait for the pool's results: the collection returns what
it handed out so far, and the workers end."""
import random
import threading
import time

import pytest

import qxthread
from bounded_waits import PATIENCE, run_bounded
from qxthread import ThreadPoolStatus as S


def call(f):
    return f()


def collect_with_start_and_wait(pool, tasks):
    for f in tasks:
        pool.put(f)
    return pool.startAndWait()


def collect_with_map(pool, tasks):
    return list(pool.map(call, tasks))


def collect_with_generator(pool, tasks):
    for f in tasks:
        pool.put(f)
    pool.start()
    return list(pool._result_generator())


def collect_with_exit(pool, tasks):
    with pool:
        for f in tasks:
            pool.put(f)
        pool.start()
    return []


COLLECTIONS = [collect_with_start_and_wait, collect_with_map, collect_with_generator,
               collect_with_exit]


@pytest.fixture
def gate():
    """Tasks that wait on it keep the run from completing until the test ends."""
    event = threading.Event()
    yield event
    event.set()


def assert_stopped_for_good(pool, gate, drained=True):
    gate.set()
    for t in pool._workers:
        t.join(PATIENCE)
        assert not t.is_alive()
    assert pool.status is S.terminated
    assert pool._task_queue.empty() or not drained


@pytest.mark.parametrize("collect", COLLECTIONS)
def test_stop_from_another_thread(make_pool, gate, collect):
    pool = make_pool(2)
    blocked = [lambda: gate.wait(PATIENCE)] * 4
    stop = threading.Timer(0.2, pool.stopAnyWay)
    stop.start()
    try:
        got = run_bounded(lambda: collect(pool, [lambda: 1] + blocked))
    finally:
        stop.join(PATIENCE)
    assert got in ([], [1])
    assert_stopped_for_good(pool, gate)


@pytest.mark.parametrize("collect", COLLECTIONS)
def test_stop_from_a_task(make_pool, gate, collect):
    pool = make_pool(1)
    blocked = [lambda: gate.wait(PATIENCE)] * 3
    got = run_bounded(lambda: collect(pool, [lambda: 1, pool.stopAnyWay] + blocked))
    # The stopping task fails when it comes to join its own thread, unless
    # the start has not listed that thread yet.
    assert all(item in (1, None) or isinstance(item, RuntimeError) for item in got), got
    assert len(got) <= 2
    assert_stopped_for_good(pool, gate)


def test_stop_between_results_of_map(make_pool, gate):
    pool = make_pool(2)
    it = pool.map(call, [lambda: 1] + [lambda: gate.wait(PATIENCE)] * 3)
    assert next(it) == 1
    stop = threading.Timer(0.1, pool.stopAnyWay)
    stop.start()
    assert run_bounded(lambda: list(it)) == []
    stop.join(PATIENCE)
    with pytest.raises(StopIteration):
        next(it)
    assert_stopped_for_good(pool, gate)


def test_map_advanced_only_after_the_stop_ends_at_once(make_pool, gate):
    pool = make_pool(1)
    it = pool.map(call, [lambda: gate.wait(PATIENCE)] * 2)
    pool.stopAnyWay()
    assert run_bounded(lambda: list(it)) == []
    assert_stopped_for_good(pool, gate)


def test_results_left_after_the_stop_are_still_handed_out(make_pool, gate):
    """A busy worker's result that arrives after the drain is not lost to the
    collection that was waiting for it."""
    pool = make_pool(1)
    started = threading.Event()

    def slow():
        started.set()
        gate.wait(PATIENCE)
        return "late"

    pool.put(slow)
    pool.put(abs, -2)
    pool.start()
    it = pool._result_generator()
    assert started.wait(PATIENCE)
    pool.stopAnyWay()  # the worker is still busy with slow()
    gate.set()
    pool._workers[0].join(PATIENCE)
    assert run_bounded(lambda: list(it)) == ["late"]
    assert_stopped_for_good(pool, gate)


def test_one_stop_ends_every_waiting_collector(make_pool, gate):
    pool = make_pool(2)
    for _ in range(4):
        pool.put(gate.wait, PATIENCE)
    pool.start()
    got = []
    collectors = [threading.Thread(target=lambda: got.append(list(pool._result_generator())))
                  for _ in range(3)]
    for t in collectors:
        t.start()
    time.sleep(0.1)
    pool.stopAnyWay()
    for t in collectors:
        t.join(PATIENCE)
        assert not t.is_alive()
    assert got == [[], [], []]
    assert_stopped_for_good(pool, gate)


@pytest.mark.parametrize("collect", [collect_with_start_and_wait, collect_with_map,
                                     collect_with_exit])
def test_stop_racing_the_start(make_pool, collect):
    """Stops landing anywhere from before the start to mid-collection."""
    rng = random.Random(3)
    for _ in range(30):
        pool = make_pool(6)
        gate = threading.Event()
        tasks = [lambda: gate.wait(PATIENCE)] * 8
        stop = threading.Timer(rng.random() * 0.005, pool.stopAnyWay)
        stop.start()
        refused = False
        try:
            got = run_bounded(lambda: collect(pool, tasks))
        except RuntimeError as e:
            # The stop came first: the pool refuses to start, and tasks put
            # after the stop stay queued.
            assert str(e) == "Pool can only be started from unstarted state"
            refused = True
        else:
            assert got == []
        finally:
            stop.join(PATIENCE)
        assert_stopped_for_good(pool, gate, drained=not refused)


def test_start_getting_into_clear_is_refused(make_pool, monkeypatch):
    """A start that another thread slips in while clear is still at work must
    not run under the old, stopped event: its workers would end at once."""
    pool = make_pool(2)
    pool.stopAnyWay()
    seen = []

    class Interrupting:
        def __getattr__(self, name):
            return getattr(threading, name)

        def Event(self):
            try:
                pool.start()
                seen.append("started")
            except RuntimeError as e:
                seen.append(str(e))
            return threading.Event()

    monkeypatch.setattr(qxthread, "threading", Interrupting())
    pool.clear()
    monkeypatch.undo()
    assert seen == ["Pool can only be started from unstarted state"]
    pool.put(abs, -1)
    assert run_bounded(pool.startAndWait) == [1]
