"""`async with semaphore` in the task wrapper: the permit goes back on every
way out of a task, and the wrapper follows the protocol as Python does."""
import asyncio
import types

import pytest

from qxasyncthread import qx_asyncThreadPool

# The bridge's C API use is checked by the debug interpreter's assertions too.
pytestmark = pytest.mark.debug

REAL_SLEEP = asyncio.sleep


def test_permit_released_after_success_and_failure(record):
    error = ValueError("x")

    async def failing():
        raise error

    async def fine():
        return "ok"

    pool = qx_asyncThreadPool(1)
    pool.put(failing)
    pool.put(fine)
    assert pool.start() == [error, "ok"]
    [sem] = record.semaphores
    assert (sem.entered, sem.exited) == (2, 2)
    exc_type, exc, tb = sem.exit_args[0]
    assert exc_type is ValueError and exc is error and isinstance(tb, types.TracebackType)
    assert sem.exit_args[1] == (None, None, None)
    assert not sem.locked()


def test_permit_released_when_a_task_is_cancelled(record, bounded):
    async def cancelled():
        asyncio.current_task().cancel()
        await REAL_SLEEP(10)

    async def after():
        return "after"

    pool = qx_asyncThreadPool(1)
    pool.put(cancelled)
    pool.put(after)
    first, second = bounded(pool.start)
    assert isinstance(first, asyncio.CancelledError) and second == "after"
    [sem] = record.semaphores
    assert sem.exit_args[0][0] is asyncio.CancelledError
    assert not sem.locked()


def test_permit_released_when_the_wrapper_is_closed(record, bounded):
    log = []
    holder = {}

    async def held():
        holder["task"] = asyncio.current_task()
        holder["future"] = asyncio.get_running_loop().create_future()
        try:
            await holder["future"]
        except GeneratorExit:
            log.append("held closed")
            raise

    async def closer():
        await REAL_SLEEP(0)  # `held` now waits inside its wrapper
        wrapper = holder["task"].get_coro()
        assert wrapper.__qualname__ == "qx_asyncThreadPool._execute_tasks.<locals>.sem_task"
        wrapper.close()
        log.append("closed")
        holder["future"].set_result(None)  # wakes the task of the closed wrapper
        return "closer"

    async def waiting():
        log.append("waiting ran")  # only once a permit came back
        return "waiting"

    pool = qx_asyncThreadPool(2)
    for task in (held, closer, waiting):
        pool.put(task)
    first, second, third = bounded(pool.start)
    # The closed wrapper cannot be resumed when its future is done.
    assert isinstance(first, RuntimeError) and "cannot reuse already awaited coroutine" in str(first)
    assert (second, third) == ("closer", "waiting")
    assert log == ["held closed", "closed", "waiting ran"]
    [sem] = record.semaphores
    assert (sem.entered, sem.exited) == (3, 3)
    assert sem.exit_args[0][0] is GeneratorExit
    assert not sem.locked()


def test_exit_may_suppress_as_in_python(monkeypatch):
    class Forgiving(asyncio.Semaphore):
        async def __aexit__(self, *exc):
            await super().__aexit__(*exc)
            return True

    monkeypatch.setattr(asyncio, "Semaphore", Forgiving)

    async def failing():
        raise ValueError("swallowed")

    pool = qx_asyncThreadPool(1)
    pool.put(failing)
    assert pool.start() == [None]


def test_wrapper_awaits_any_awaitable():
    class Awaitable:
        def __await__(self):
            yield from asyncio.sleep(0).__await__()
            return "custom"

    pool = qx_asyncThreadPool(2)
    pool.put(Awaitable)
    pool.put(asyncio.sleep, 0, "coroutine")
    pool.put(lambda: asyncio.get_running_loop().run_in_executor(None, lambda: "future"))
    assert pool.start() == ["custom", "coroutine", "future"]


def test_semaphore_without_the_protocol(monkeypatch):
    monkeypatch.setattr(asyncio, "Semaphore", lambda value: object())

    async def fine():
        return 1

    pool = qx_asyncThreadPool(1)
    pool.put(fine)
    with pytest.warns(RuntimeWarning, match="never awaited"):
        [result] = pool.start()
    assert isinstance(result, TypeError)
    assert "does not support the asynchronous context manager protocol" in str(result)
