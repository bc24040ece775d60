"""map over argument sets, and single submission."""
import asyncio
import threading

import pytest

from qxasyncthread import qx_asyerror, qx_asyncThreadPool, qx_asythread_status as S

# The bridge's C API use is checked by the debug interpreter's assertions too.
pytestmark = pytest.mark.debug

PREFIX = "Error during map execution: "
REAL_SLEEP = asyncio.sleep


def recorder():
    calls = []

    async def f(*args):
        calls.append(args)
        return args

    return f, calls


def test_no_argument_sets():
    f, calls = recorder()
    pool = qx_asyncThreadPool()
    for args in ((), ([],), ((),)):
        assert pool.map(f, *args) == []
        assert pool.getStatus is S.finish
    assert calls == []


def test_results_in_argument_order_whatever_the_completion_order():
    finished = []

    async def double(x):
        await REAL_SLEEP(0.01 * (3 - x))
        finished.append(x)
        return 2 * x

    assert qx_asyncThreadPool().map(double, 1, 2, 3) == [2, 4, 6]
    assert finished == [3, 2, 1]


class Items(list):
    pass


@pytest.mark.parametrize("args, calls", [
    ((1, 2, 3), [(1,), (2,), (3,)]),
    (([(1, 2), (3, 4)],), [(1, 2), (3, 4)]),
    (((1, 2), (3, 4)), [(1, 2), (3, 4)]),
    (([1, 2], 3), [(1, 2), (3,)]),
    (([[1, 2]],), [(1, 2)]),
    (("ab",), [("ab",)]),
    ((["ab"],), [("a", "b")]),
    (([()],), [()]),
    (({1: "x"},), [({1: "x"},)]),
    (([{1: "x"}, {2, }],), [(1,), (2,)]),
    ((Items([(5,), "xy"]),), [(5,), ("x", "y")]),   # subclasses count as lists
    (((i for i in (1, 2)),), None),                  # a generator is one argument
    (("ab", [1]), [("ab",), (1,)]),
])
def test_argument_sets(args, calls):
    f, seen = recorder()
    result = qx_asyncThreadPool().map(f, *args)
    if calls is None:
        assert len(seen) == 1 and len(seen[0]) == 1
    else:
        assert seen == calls
    assert result == seen


def test_argument_set_that_is_not_iterable():
    f, seen = recorder()
    pool = qx_asyncThreadPool()
    with pytest.raises(qx_asyerror) as info:
        pool.map(f, [1, 2, 3])
    cause = info.value.__context__
    assert type(cause) is TypeError
    assert str(cause) == f"{f.__module__}.{f.__qualname__}() argument after * must be an iterable, not int"
    assert info.value.args == (PREFIX + str(cause),)
    assert seen == [] and pool.getStatus is S.finish


def test_map_leaves_registered_entries_alone():
    f, seen = recorder()
    g, registered = recorder()
    pool = qx_asyncThreadPool()
    pool.put(g, "entry")
    assert pool.map(f, 1) == [(1,)]
    assert registered == [] and pool._asythreads == [[g, ("entry",), {}]]
    assert pool.start() == [("entry",)]


def test_failed_task_raises_with_nested_message():
    done = []

    async def task(x):
        if x == 2:
            raise ValueError("bad")
        await REAL_SLEEP(0.01)
        done.append(x)
        return x

    pool = qx_asyncThreadPool()
    with pytest.raises(qx_asyerror) as info:
        pool.map(task, 1, 2, 3)
    outer = info.value
    assert outer.args == ("Error during map execution: Task execution failed: bad",)
    inner = outer.__context__
    assert type(inner) is qx_asyerror and inner.args == ("Task execution failed: bad",)
    assert inner.__context__ is None and outer.__cause__ is None
    assert sorted(done) == [1, 3]  # the others ran to the end
    assert pool.getStatus is S.finish


def test_first_failure_in_argument_order_is_reported():
    async def task(x):
        if x == 0:
            return x
        await REAL_SLEEP(0.02 if x == 1 else 0.0)  # the first to fail fails last
        raise ValueError(f"failed {x}")

    with pytest.raises(qx_asyerror, match="Task execution failed: failed 1$"):
        qx_asyncThreadPool().map(task, 0, 1, 2)


def test_returned_exception_counts_as_failure():
    async def task(x):
        return KeyError("returned") if x else x

    with pytest.raises(qx_asyerror) as info:
        qx_asyncThreadPool().map(task, 0, 1)
    assert str(info.value) == PREFIX + "Task execution failed: 'returned'"


def test_cancelled_task_is_not_a_failure():
    async def task(x):
        if x == 1:
            asyncio.current_task().cancel()
            await REAL_SLEEP(1)
        return x

    results = qx_asyncThreadPool().map(task, 0, 1, 2)
    assert results[0] == 0 and results[2] == 2
    assert isinstance(results[1], asyncio.CancelledError)


def test_groups_and_pauses(record):
    f, seen = recorder()
    pool = qx_asyncThreadPool(2, 2, 0.01)
    assert pool.map(f, 1, 2, 3, 4, 5) == [(1,), (2,), (3,), (4,), (5,)]
    assert record.sleeps == [0.01, 0.01]
    assert [(s.permits, s.entered) for s in record.semaphores] == [(2, 2), (2, 2), (2, 1)]


def test_concurrency_bound():
    active = peak = 0

    async def task(x):
        nonlocal active, peak
        active += 1
        peak = max(peak, active)
        await REAL_SLEEP(0.03)  # long enough for every permit holder to start
        active -= 1
        return x

    assert qx_asyncThreadPool(3).map(task, *range(8)) == list(range(8))
    assert peak == 3


@pytest.mark.parametrize("max_workers, cause", [(-1, ValueError), (0, ValueError)])
def test_limits_that_fail_the_run(max_workers, cause, bounded):
    pool = qx_asyncThreadPool(max_workers)
    with pytest.warns(RuntimeWarning, match="never awaited"):
        with pytest.raises(qx_asyerror) as info:
            bounded(lambda: pool.map(asyncio.sleep, 0))
    assert type(info.value.__context__) is cause
    assert str(info.value).startswith(PREFIX)
    assert pool.getStatus is S.finish


def test_map_refused_while_running_and_inside_a_loop():
    pool = qx_asyncThreadPool()
    pool._status = S.running
    with pytest.raises(qx_asyerror) as info:
        pool.map(asyncio.sleep, 0)
    assert info.value.args == ("Exist Task is Running, Start Failed",)
    assert pool.getStatus is S.running

    pool._status = S.finish

    async def main():
        with pytest.warns(RuntimeWarning, match=r"'qx_asyncThreadPool\.map\.<locals>\._in' was never"):
            with pytest.raises(qx_asyerror) as info:
                pool.map(asyncio.sleep, 0)
        return info.value

    error = asyncio.run(main())
    assert isinstance(error.__context__, RuntimeError)
    assert str(error) == PREFIX + str(error.__context__)


def test_map_inside_its_own_run_fails_that_task():
    pool = qx_asyncThreadPool()

    async def task(x):
        return pool.map(task, x)

    with pytest.raises(qx_asyerror) as info:
        pool.map(task, 1)
    assert str(info.value) == PREFIX + "Task execution failed: Exist Task is Running, Start Failed"


def test_interrupt_passes_unwrapped_and_the_pool_stays_usable():
    async def task(x):
        if x:
            raise KeyboardInterrupt
        return x

    pool = qx_asyncThreadPool()
    with pytest.raises(KeyboardInterrupt):
        pool.map(task, 1)
    assert pool.getStatus is S.finish
    assert pool.map(task, 0) == [0]


# ---- single_submit

def test_single_submit_calls():
    calls = []

    async def f(*args, **kwargs):
        calls.append((args, kwargs))
        return "done"

    assert qx_asyncThreadPool.single_submit(f) == "done"
    assert qx_asyncThreadPool.single_submit(f, 1, 2) == "done"
    assert qx_asyncThreadPool.single_submit(f, 1, key="v") == "done"
    assert qx_asyncThreadPool.single_submit(f, key="v") == "done"
    assert calls == [((), {}), ((1, 2), {}), ((1,), {"key": "v"}), ((), {"key": "v"})]


def test_single_submit_on_class_and_instance():
    pool = qx_asyncThreadPool(2, 3, 0.5)
    pool._status = S.running
    loops = []

    async def f(x):
        loops.append(asyncio.get_running_loop())
        return x * 2

    assert qx_asyncThreadPool.single_submit(f, 4) == pool.single_submit(f, 4) == 8
    assert pool.getStatus is S.running and (pool._group_size, pool._group_interval) == (3, 0.5)
    assert loops[0] is not loops[1] and all(loop.is_closed() for loop in loops)


def test_single_submit_lets_every_error_through():
    error = LookupError("mine")

    async def failing():
        raise error

    def refusing(x):
        raise error

    with pytest.raises(LookupError) as info:
        qx_asyncThreadPool.single_submit(failing)
    assert info.value is error and info.value.__context__ is None
    with pytest.raises(LookupError) as info:
        qx_asyncThreadPool.single_submit(refusing, 1)
    assert info.value is error
    with pytest.raises(TypeError, match="object int can't be used in 'await' expression"):
        qx_asyncThreadPool.single_submit(lambda: 5)
    with pytest.raises(KeyboardInterrupt):
        qx_asyncThreadPool.single_submit(_interrupt)

    async def main():
        with pytest.warns(RuntimeWarning, match="single_submit.<locals>._main' was never awaited"):
            with pytest.raises(RuntimeError, match="running event loop"):
                qx_asyncThreadPool.single_submit(failing)

    asyncio.run(main())


async def _interrupt():
    raise KeyboardInterrupt


def test_single_submit_runs_in_the_calling_thread():
    async def where():
        return threading.get_ident()

    assert qx_asyncThreadPool.single_submit(where) == threading.get_ident()
