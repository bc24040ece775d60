"""Reference leaks on the toolkit's main paths (run under python3-dbg)."""

import asyncio

import pytest

from leakcheck import assert_no_leak

pytestmark = pytest.mark.leak


class Suspends:
    def __await__(self):
        return (yield "suspended")


def test_function_calls(probe):
    def calls():
        probe.everything(1, 2, 3, c=4, e=[5])
        probe.everything(*[1], **{"c": 3})
        probe.Probe().method(1)
        probe.make_adder(1)(2)

    assert_no_leak(calls)


def test_function_errors(probe):
    def fail():
        raise KeyError("k")

    def errors():
        for call in (lambda: probe.one(), lambda: probe.one(1, a=2), lambda: probe.kwonly(1),
                     lambda: probe.call(fail), probe.reraise, probe.get_hook):
            try:
                call()
            except (TypeError, KeyError, ValueError, NameError):
                pass

    assert_no_leak(errors)


def test_generators(probe):
    def generators():
        log = []
        list(probe.counter(log, 3))
        gen = probe.counter(log, 3)
        next(gen)
        gen.send("x")
        gen.throw(ValueError("v"))
        gen.close()
        gen = probe.counter(log, 3)
        next(gen)
        del gen  # closed by its finalizer
        gen = probe.leaks_stop()
        next(gen)
        try:
            next(gen)
        except RuntimeError:
            pass

    assert_no_leak(generators)


def test_coroutines(probe):
    loop = asyncio.new_event_loop()

    def coroutines():
        coro = probe.gather_log([], Suspends(), Suspends())
        coro.send(None)
        coro.throw(ValueError("thrown"))
        try:
            coro.send(1)
        except StopIteration:
            pass
        probe.gather_log([]).close()
        loop.run_until_complete(
            probe.gather_log([], asyncio.sleep(0, 1), probe.gather_log([], asyncio.sleep(0))))

    try:
        assert_no_leak(coroutines)
    finally:
        loop.close()
