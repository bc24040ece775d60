"""Reference-leak checks: repeat a callable and watch the interpreter's total
reference count. Only a debug interpreter keeps that count
(sys.gettotalrefcount); the tests that use these checks carry the `leak`
marker, which ./run test selects for its debug pass alone."""

import gc
import sys

import pytest


def require_debug_interpreter():
    if not hasattr(sys, "gettotalrefcount"):
        pytest.fail(f"a leak check needs a debug interpreter, and {sys.executable} is none: "
                    "mark the test `leak`, so that only the debug pass selects it",
                    pytrace=False)


def total_refs():
    gc.collect()
    return sys.gettotalrefcount()


def assert_no_leak(fn, *, repeat=200, rounds=5, warmup=20, slack=10):
    """Call fn() `repeat` times per round; fail when every round leaves the
    total reference count higher than it found it (by more than `slack`).

    The warm-up fills caches (interned strings, method caches, free lists)
    so that only growth proportional to the number of calls shows."""
    require_debug_interpreter()
    for _ in range(warmup):
        fn()
    growth = []
    for _ in range(rounds):
        before = total_refs()
        for _ in range(repeat):
            fn()
        growth.append(total_refs() - before)
    assert min(growth) <= slack, (
        f"reference count grew by {growth} over {rounds} rounds of {repeat} calls")


def assert_no_block_growth(fn, *, repeat=200, rounds=8, warmup=20, slack=None):
    """Fail when calling fn keeps objects alive: the count of allocated memory
    blocks grows by more than `slack` in each of `rounds` rounds of `repeat`
    calls. It passes at the first round within `slack`, since a leak shows in
    every round while caches settle after a while.

    For code that goes through release-built libraries (psycopg2): their
    reference counting never reaches sys.gettotalrefcount, so that total
    would make every call look like a leak."""
    require_debug_interpreter()
    slack = repeat // 2 if slack is None else slack
    for _ in range(warmup):
        fn()
    growth = []
    for _ in range(max(rounds, 8)):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(repeat):
            fn()
        gc.collect()
        growth.append(sys.getallocatedblocks() - before)
        if growth[-1] <= slack:
            return
    pytest.fail(f"allocated blocks grew by {growth} over {repeat} calls each")
