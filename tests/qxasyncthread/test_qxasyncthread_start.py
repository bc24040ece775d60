"""Batch runs: start and _execute_tasks."""
import asyncio
import threading

import pytest


from qxasyncthread import qx_asyerror, qx_asyncThreadPool, qx_asythread_status as S

# The bridge's C API use is checked by the debug interpreter's assertions too.
pytestmark = pytest.mark.debug

PREFIX = "Error during concurrent execution: "
REAL_SLEEP = asyncio.sleep  # the recording fixture patches the module attribute


class Probe:
    """Coroutine functions that note when they run, how many run at once and on
    which loop and thread."""

    def __init__(self):
        self.active = 0
        self.peak = 0
        self.started = []    # (name, loop time)
        self.finished = []
        self.loops = []
        self.threads = []

    async def task(self, name, delay=0.0, result=None):
        loop = asyncio.get_running_loop()
        self.loops.append(loop)
        self.threads.append(threading.get_ident())
        self.started.append((name, loop.time()))
        self.active += 1
        self.peak = max(self.peak, self.active)
        try:
            await REAL_SLEEP(delay)
        finally:
            self.active -= 1
        self.finished.append(name)
        return name if result is None else result


def pool_of(probe, count, max_workers=None, delays=None, **kw):
    pool = qx_asyncThreadPool(max_workers, **kw)
    for i in range(count):
        pool.put(probe.task, i, delay=(delays[i] if delays else 0.0))
    return pool


@pytest.mark.parametrize("group", [0, 3])
def test_empty_pool(group, record):
    pool = qx_asyncThreadPool(None, group, 0.1)
    assert pool.start() == []
    assert pool.getStatus is S.finish
    # A grouped run with nothing to do never reaches _execute_tasks.
    assert len(record.semaphores) == (0 if group else 1)
    assert record.sleeps == []


def test_each_run_gets_a_new_loop_in_the_calling_thread():
    probe = Probe()
    pool = pool_of(probe, 2)
    pool.start()
    pool.start()
    first, second = probe.loops[0], probe.loops[2]
    assert probe.loops[1] is first and probe.loops[3] is second and first is not second
    assert first.is_closed() and second.is_closed()
    assert set(probe.threads) == {threading.get_ident()}


def test_results_in_registration_order_whatever_the_completion_order():
    probe = Probe()
    pool = pool_of(probe, 4, delays=[0.06, 0.04, 0.02, 0.0])
    assert pool.start() == [0, 1, 2, 3]
    assert probe.finished == [3, 2, 1, 0]


def test_entries_called_with_their_arguments():
    seen = []

    async def task(*args, **kwargs):
        seen.append((args, kwargs))
        return len(args) + len(kwargs)

    pool = qx_asyncThreadPool()
    pool.put(task)
    pool.put(task, 1, 2, k=3)
    assert pool.start() == [0, 3]
    assert seen == [((), {}), ((1, 2), {"k": 3})]


@pytest.mark.parametrize("max_workers, peak", [(2, 2), (1, 1), (None, 5)])
def test_concurrency_bound(max_workers, peak):
    probe = Probe()
    pool = pool_of(probe, 5, delays=[0.03] * 5)
    pool.max_workers = max_workers
    assert pool.start() == [0, 1, 2, 3, 4]
    assert probe.peak == peak


def test_every_group_gets_its_own_full_semaphore(record):
    probe = Probe()
    pool = pool_of(probe, 5, max_workers=2, group=2)
    assert pool.start() == [0, 1, 2, 3, 4]
    assert [s.permits for s in record.semaphores] == [2, 2, 2]
    assert [(s.entered, s.exited) for s in record.semaphores] == [(2, 2), (2, 2), (1, 1)]
    assert all(args == (None, None, None) for s in record.semaphores for args in s.exit_args)


def test_groups_run_one_after_another_with_pauses(record):
    probe = Probe()
    pool = pool_of(probe, 5, max_workers=5, delays=[0.01] * 5)
    pool.setGroupExecInterval(2, 0.05)
    assert pool.start() == [0, 1, 2, 3, 4]
    assert record.sleeps == [0.05, 0.05]  # between groups only
    times = dict(probe.started)
    # Measured on the loop's own clock; the lower bounds allow for its resolution.
    tolerance = 0.005
    assert times[2] - times[1] >= 0.01 + 0.05 - tolerance
    assert times[4] - times[3] >= 0.01 + 0.05 - tolerance
    assert probe.peak == 2
    order = [name for name, _ in probe.started]
    assert sorted(order[:2]) == [0, 1] and sorted(order[2:4]) == [2, 3] and order[4] == 4


@pytest.mark.parametrize("group, interval, groups, sleeps", [
    (10, 0.5, 1, []),          # one group, nothing after it
    (0, 2.0, 1, []),           # no grouping, no pause
    (-3, 1.0, 1, []),          # negative size: one batch
    (2, -1.0, 2, []),          # negative pause: groups without pauses
    (1, 0, 3, []),             # zero pause
])
def test_grouping_settings(group, interval, groups, sleeps, record):
    probe = Probe()
    pool = pool_of(probe, 3, group=group, time_interval=interval)
    assert pool.start() == [0, 1, 2]
    assert len(record.semaphores) == groups
    assert record.sleeps == sleeps


def test_task_exception_is_its_result():
    error = ValueError("bad")

    async def failing():
        raise error

    probe = Probe()
    pool = qx_asyncThreadPool()
    pool.put(probe.task, "a", delay=0.01)
    pool.put(failing)
    pool.put(probe.task, "c", delay=0.02)
    assert pool.start() == ["a", error, "c"]
    assert pool.getStatus is S.finish
    assert sorted(probe.finished) == ["a", "c"]


def test_runs_again_with_fresh_awaitables_and_keeps_entries():
    runs = []

    async def task(x):
        runs.append(x)
        return x

    pool = qx_asyncThreadPool()
    pool.put(task, 1)
    pool.put(task, 2)
    first, second = pool.start(), pool.start()
    assert first == second == [1, 2] and first is not second
    assert runs == [1, 2, 1, 2]
    assert pool.get_results() is None and len(pool._asythreads) == 2
    pool.clear()
    assert pool.start() == []


def test_plain_function_result_that_cannot_be_awaited():
    pool = qx_asyncThreadPool()
    pool.put(lambda: 5)
    [result] = pool.start()
    assert isinstance(result, TypeError)
    assert str(result) == "object int can't be used in 'await' expression"
    assert pool.getStatus is S.finish


def test_without_limit_gather_refuses_what_cannot_be_awaited():
    pool = qx_asyncThreadPool()
    pool.max_workers = None
    pool.put(lambda: 5)
    with pytest.raises(qx_asyerror) as info:
        pool.start()
    assert isinstance(info.value.__context__, TypeError)
    assert str(info.value) == PREFIX + str(info.value.__context__)


def _failure_of(pool):
    with pytest.raises(qx_asyerror) as info:
        pool.start()
    error = info.value
    assert error.args == (PREFIX + str(error.__context__),)
    assert error.__cause__ is None and not error.__suppress_context__
    assert pool.getStatus is S.finish
    return error.__context__


def test_negative_limit_fails_the_run(record):
    pool = qx_asyncThreadPool(-1)
    cause = _failure_of(pool)  # even with no tasks: the semaphore is refused
    assert isinstance(cause, ValueError)
    pool.setGroupExecInterval(2, 0.0)
    assert pool.start() == []  # grouped and empty: never asks for a semaphore


@pytest.mark.parametrize("entry, error, text", [
    ([], ValueError, "not enough values to unpack (expected 3, got 0)"),
    ([print, ()], ValueError, "not enough values to unpack (expected 3, got 2)"),
    ([print, (), {}, None], ValueError, "too many values to unpack (expected 3)"),
    (7, TypeError, "cannot unpack non-iterable int object"),
])
def test_malformed_entry_fails_the_run(entry, error, text):
    pool = qx_asyncThreadPool()
    pool._asythreads.append(entry)
    cause = _failure_of(pool)
    assert type(cause) is error and str(cause) == text


def test_failing_call_fails_the_run_and_drops_the_made_coroutines():
    async def fine():
        return 1

    def refuses():
        raise LookupError("no")

    pool = qx_asyncThreadPool()
    pool.put(fine)
    pool.put(refuses)
    with pytest.warns(RuntimeWarning, match="coroutine .*fine' was never awaited"):
        cause = _failure_of(pool)
    assert type(cause) is LookupError and str(cause) == "no"


def test_object_that_is_not_callable_fails_the_run():
    pool = qx_asyncThreadPool()
    pool.put(None)
    cause = _failure_of(pool)
    assert isinstance(cause, TypeError) and "not callable" in str(cause)


def test_start_inside_a_running_loop():
    pool = qx_asyncThreadPool()

    async def main():
        with pytest.warns(RuntimeWarning, match="never awaited"):
            return _failure_of(pool)

    cause = asyncio.run(main())
    assert isinstance(cause, RuntimeError) and "running event loop" in str(cause)


def test_state_during_a_run_and_refusals_from_inside():
    pool = qx_asyncThreadPool()
    seen = {}

    async def inside():
        seen["state"] = pool.getStatus
        for name, call in (("start", pool.start), ("clear", pool.clear),
                           ("map", lambda: pool.map(inside))):
            try:
                call()
            except qx_asyerror as e:
                seen[name] = e.args
        pool.start()  # not caught: becomes this task's result

    pool.put(inside)
    [result] = pool.start()
    assert seen["state"] is S.running
    assert seen["start"] == seen["clear"] == seen["map"] == ("Exist Task is Running, Start Failed",)
    assert isinstance(result, qx_asyerror) and result.args == seen["start"]
    assert pool.getStatus is S.finish


def test_refused_while_running_changes_nothing():
    pool = qx_asyncThreadPool()
    pool.put(lambda: 5)
    pool._status = S.running
    with pytest.raises(qx_asyerror) as info:
        pool.start()
    assert info.value.args == ("Exist Task is Running, Start Failed",)
    assert info.value.__context__ is None and pool.getStatus is S.running


# ---- the open point and the two faults

def test_zero_limit_fails_at_once_instead_of_waiting(bounded):
    pool = qx_asyncThreadPool(0)
    assert pool.start() == []  # nothing to run: nothing to wait for
    pool.put(asyncio.sleep, 0)
    with pytest.warns(RuntimeWarning, match="never awaited"):
        cause = bounded(lambda: _failure_of(pool))
    assert type(cause) is ValueError
    assert str(cause) == "max_workers must be a positive integer or None"


@pytest.mark.parametrize("start_size, new_size, expected_groups", [
    (2, 3, [2, 3, 1]),   # grows: no task awaited twice
    (3, 1, [3, 1, 1, 1]),  # shrinks: no task skipped
    (2, 0, [2, 4]),      # switched off: the rest in one group
])
def test_group_size_changed_by_a_task_applies_to_later_groups(start_size, new_size,
                                                             expected_groups, record):
    runs = []
    pool = qx_asyncThreadPool(10)

    async def task(i):
        runs.append(i)
        if i == 0:
            pool.setGroupExecInterval(new_size, 0.0)
        return i

    for i in range(6):
        pool.put(task, i)
    pool.setGroupExecInterval(start_size, 0.0)
    assert pool.start() == [0, 1, 2, 3, 4, 5]
    assert sorted(runs) == [0, 1, 2, 3, 4, 5]
    assert [s.entered for s in record.semaphores] == expected_groups


def test_pause_changed_by_a_task_applies_to_later_pauses(record):
    pool = qx_asyncThreadPool(10, 1, 0.0)

    async def task(i):
        if i == 1:
            pool.setGroupExecInterval(1, 0.01)
        return i

    for i in range(4):
        pool.put(task, i)
    assert pool.start() == [0, 1, 2, 3]
    assert record.sleeps == [0.01, 0.01]


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_interrupt_passes_unwrapped_and_the_pool_stays_usable(interrupt):
    async def stop():
        raise interrupt()

    pool = qx_asyncThreadPool()
    pool.put(stop)
    with pytest.raises(interrupt):
        pool.start()
    assert pool.getStatus is S.finish
    pool.clear()
    pool.put(asyncio.sleep, 0, "again")
    assert pool.start() == ["again"]


def test_ctrl_c_cancels_the_run_and_every_permit_comes_back(record):
    import signal

    async def interrupted():
        signal.raise_signal(signal.SIGINT)  # asyncio.run turns it into a cancellation
        await REAL_SLEEP(10)

    async def waiting():
        await REAL_SLEEP(10)

    pool = qx_asyncThreadPool(2)
    for task in (interrupted, waiting, waiting):
        pool.put(task)
    # The others are cancelled before their first step, as Python's would be.
    with pytest.warns(RuntimeWarning, match="waiting' was never awaited"):
        with pytest.raises(KeyboardInterrupt):
            pool.start()
    assert pool.getStatus is S.finish
    [sem] = record.semaphores
    assert sem.entered == sem.exited == 1 and not sem.locked()
    assert sem.exit_args[0][0] is asyncio.CancelledError
