"""Generators and coroutines with C++ bodies, driven side by side with their
plain Python twins."""

import asyncio
import collections.abc
import gc
import inspect
import sys
import types

import pytest


def counter(log, n):
    try:
        for i in range(n):
            try:
                sent = yield i
                log.append(("sent", sent))
            except ValueError as e:
                log.append(("caught", str(e)))
    except GeneratorExit:
        log.append("exit")
        raise
    log.append("end")
    return "done"


def stubborn():
    while True:
        try:
            yield 1
        except GeneratorExit:
            pass


def reentrant(fn):
    yield fn()


def leaks_stop():
    yield 1
    raise StopIteration("inner")


async def gather_log(log, *awaitables):
    for aw in awaitables:
        try:
            log.append(await aw)
        except Exception as e:
            log.append(("caught", type(e).__name__, str(e)))
    return len(log)


def drive(gen, op):
    """One operation on a generator, as a comparable record."""
    try:
        if op == "next":
            return ("yielded", next(gen))
        if op == "close":
            return ("closed", gen.close())
        kind, arg = op
        if kind == "send":
            return ("yielded", gen.send(arg))
        return ("yielded", gen.throw(arg()))
    except StopIteration as stop:
        return ("stop", stop.value)
    except BaseException as error:
        return ("raised", type(error).__name__, str(error))


SCRIPTS = [
    (3, ["next", "next", "next", "next", "next"]),
    (3, ["next", ("send", 5), ("send", 6), ("send", 7), ("send", 8)]),
    (3, [("send", 1), "next"]),
    (3, ["next", ("throw", lambda: ValueError("x")), "next", "next", "next"]),
    (3, ["next", ("throw", lambda: KeyError("k")), "next"]),
    (3, ["next", "close", "next", "close"]),
    (3, ["close", "next"]),
    (3, [("throw", lambda: ValueError("early")), "next"]),
    (1, ["next", "next", ("throw", lambda: ValueError("late")), ("send", 1), "close"]),
    (0, ["next", "next"]),
    (2, ["next", ("throw", lambda: GeneratorExit()), "next"]),
]


@pytest.mark.parametrize("n, script", SCRIPTS)
def test_generator_matches_python(probe, n, script):
    runs = []
    for make in (probe.counter, counter):
        log = []
        gen = make(log, n)
        runs.append(([drive(gen, op) for op in script], list(log), gen.gi_running))
        gen.close()
    assert runs[0] == runs[1]


def test_generator_protocols(probe):
    log = []
    gen = probe.counter(log, 2)
    assert log == []  # calling runs nothing
    assert iter(gen) is gen
    assert isinstance(gen, collections.abc.Generator)
    assert inspect.isgeneratorfunction(probe.counter)
    assert not inspect.iscoroutinefunction(probe.counter)
    assert probe.counter.__code__.co_flags & inspect.CO_GENERATOR
    assert gen.__name__ == "counter" and gen.__qualname__ == "counter"
    assert gen.gi_code is probe.counter.__code__
    assert not gen.gi_suspended
    assert list(gen) == [0, 1]
    assert log == [("sent", None), ("sent", None), "end"]
    with pytest.raises(TypeError):
        gen.__name__ = 3

    def outer(log):
        result = yield from probe.counter(log, 2)
        return ("outer", result)

    log = []
    gen = outer(log)
    assert [next(gen), gen.send("a")] == [0, 1]
    with pytest.raises(StopIteration) as stop:
        gen.send("b")
    assert stop.value.value == ("outer", "done")
    assert log == [("sent", "a"), ("sent", "b"), "end"]


def test_already_executing(probe):
    for make in (probe.reentrant, reentrant):
        gen = make(lambda: next(gen))
        with pytest.raises(ValueError, match=r"^generator already executing$"):
            next(gen)


def test_ignored_generator_exit(probe, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info.exc_type))
    for make in (probe.stubborn, stubborn):
        gen = make()
        next(gen)
        with pytest.raises(RuntimeError, match=r"^generator ignored GeneratorExit$"):
            gen.close()
        del gen  # its finalizer fails the same way once more
        gc.collect()
    assert seen == [RuntimeError, RuntimeError]


def test_stop_iteration_inside_body(probe):
    gen = probe.leaks_stop()
    assert next(gen) == 1
    with pytest.raises(RuntimeError, match=r"^generator raised StopIteration$") as info:
        next(gen)
    assert isinstance(info.value.__cause__, StopIteration)
    assert info.value.__cause__.args == ("inner",)
    with pytest.raises(StopIteration):
        next(gen)


def test_finalizer_closes_suspended_generator(probe):
    log = []
    gen = probe.counter(log, 3)
    next(gen)
    del gen
    gc.collect()
    assert log == ["exit"]


def test_cycle_through_arguments_is_collected(probe):
    log = []
    gen = probe.counter(log, 3)
    log.append(gen)  # gen -> its argument log -> gen
    next(gen)
    del gen, log
    gc.collect()
    # Nothing of the probe's generators survives the collection.
    assert not [o for o in gc.get_objects() if type(o).__name__ == "generator"
                and getattr(o, "__qualname__", None) == "counter"
                and type(o).__module__ == "qx_toolkit"]


def test_finalizer_reports_ignored_exit(probe, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info.exc_type))
    gen = probe.stubborn()
    next(gen)
    del gen
    gc.collect()
    assert seen == [RuntimeError]


# ---- coroutines


def test_coroutine_protocols(probe):
    coro = probe.gather_log([])
    try:
        assert asyncio.iscoroutine(coro)
        assert isinstance(coro, collections.abc.Coroutine)
        assert isinstance(coro, collections.abc.Awaitable)
        assert inspect.iscoroutinefunction(probe.gather_log)
        assert not inspect.isgeneratorfunction(probe.gather_log)
        assert inspect.iscoroutinefunction(probe.Probe().wait)
        assert coro.cr_code is probe.gather_log.__code__
        assert coro.__qualname__ == "gather_log"
        assert str(inspect.signature(probe.gather_log)) == "(log, *awaitables)"
    finally:
        coro.close()


def test_coroutine_under_asyncio(probe):
    async def python_value(v):
        await asyncio.sleep(0)
        return v

    @types.coroutine
    def generator_based(v):
        yield
        return v

    async def main(make):
        loop = asyncio.get_running_loop()
        later = loop.create_future()
        loop.call_soon(later.set_result, "future")
        failing = loop.create_future()
        loop.call_soon(failing.set_exception, LookupError("gone"))
        task = asyncio.ensure_future(python_value("task"))
        log = []
        inner_log = []
        count = await make(
            log,
            asyncio.sleep(0, "slept"),
            later,
            python_value("python"),
            generator_based("generator"),
            iter(()),  # not awaitable
            make(inner_log, asyncio.sleep(0.001, "nested")),
            failing,
            task,
        )
        return count, log, inner_log

    native = asyncio.run(main(probe.gather_log))
    twin = asyncio.run(main(gather_log))
    assert native == twin
    assert native[0] == 8
    assert ("caught", "TypeError",
            "object tuple_iterator can't be used in 'await' expression") in native[1]


def test_coroutine_as_task_and_cancel(probe):
    async def main(make):
        log = []
        blocker = asyncio.get_running_loop().create_future()
        task = asyncio.create_task(make(log, asyncio.sleep(0, 1), blocker))
        await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return log, blocker.cancelled()

    assert asyncio.run(main(probe.gather_log)) == asyncio.run(main(gather_log)) == ([1], True)


def test_throw_at_suspension_point(probe):
    class Suspends:
        """An awaitable that suspends once, yielding a marker."""

        def __await__(self):
            value = yield "suspended"
            return value

    results = []
    for make in (probe.gather_log, gather_log):
        log = []
        coro = make(log, Suspends(), Suspends())
        steps = [coro.send(None), coro.throw(ValueError("thrown")), ]
        with pytest.raises(StopIteration) as stop:
            coro.send("second")
        results.append((steps, log, stop.value.value))
    assert results[0] == results[1]
    assert results[0][1] == [("caught", "ValueError", "thrown"), "second"]


@pytest.mark.parametrize("ops", [
    [("send", None), ("send", None)],
    [("send", None), ("send", None), ("throw", KeyError("k")), ("close",)],
    [("send", 1)],
    [("close",), ("send", None)],
    [("send", None), ("close",), ("send", None)],
])
def test_coroutine_edges_match_python(probe, ops):
    class Suspends:
        def __await__(self):
            return (yield "suspended")

    def run(make):
        coro = make([], Suspends())
        coro.cr_suspended  # noqa: B018 (present)
        out = []
        for op in ops:
            try:
                if op[0] == "close":
                    out.append(("ok", coro.close()))
                elif op[0] == "throw":
                    out.append(("ok", coro.throw(op[1])))
                else:
                    out.append(("ok", coro.send(op[1])))
            except StopIteration as stop:
                out.append(("stop", stop.value))
            except Exception as error:
                out.append(("raised", type(error).__name__, str(error)))
        coro.close()
        return out

    assert run(probe.gather_log) == run(gather_log)


def test_unawaited_coroutine_warns(probe):
    coro = probe.gather_log([])
    with pytest.warns(RuntimeWarning, match=r"^coroutine 'gather_log' was never awaited$"):
        del coro
        gc.collect()
    # Closed, or thrown into, before it started: no warning, as in Python.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        probe.gather_log([]).close()
        with pytest.raises(KeyError):
            probe.gather_log([]).throw(KeyError("k"))
        gc.collect()


def test_await_protocol_from_python(probe):
    coro = probe.gather_log([])
    iterator = coro.__await__()
    with pytest.raises(StopIteration) as stop:
        next(iterator)
    assert stop.value.value == 0
