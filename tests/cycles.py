"""Cycles through generators and coroutines: built in one of the three states
a generator or coroutine can be left in, then dropped, and the garbage
collector must free them as it frees Python's own."""

import gc
import warnings
import weakref

import pytest

from leakcheck import assert_no_leak

STATES = ["unstarted", "suspended", "finished"]


def every_state(cycles):
    """The table of cases: each cycle maker (a function named after what it
    builds the cycle through) in each state."""
    cases = [(cycle, state) for cycle in cycles for state in STATES]
    return pytest.mark.parametrize("cycle, state", cases,
                                   ids=[f"{c.__name__}-{s}" for c, s in cases])


class Suspends:
    """An awaitable that suspends once, then returns `value`."""

    def __init__(self, value=None):
        self.value = value

    def __await__(self):
        yield "suspended"
        return self.value


def advance(frame, state):
    """Leaves a generator or coroutine in `state`."""
    if state == "unstarted":
        return
    frame.send(None)
    if state == "finished":
        try:
            while True:
                frame.send(None)
        except StopIteration:
            pass


def assert_collected(make_cycle, state):
    """make_cycle(state) builds a cycle and answers a weak reference to one
    object on it; once dropped, a collection frees the cycle."""
    with warnings.catch_warnings():
        # An unstarted coroutine warns that nobody awaited it, as in Python.
        warnings.simplefilter("ignore", RuntimeWarning)
        ref = make_cycle(state)
        gc.collect()
    assert ref() is None, f"a cycle through a {state} frame was not collected"


def assert_no_reference_left(make_cycle, state, **rounds):
    """On the debug interpreter: the cycles leave no reference behind once
    collected (each round collects before it counts)."""
    def cycle():
        make_cycle(state)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert_no_leak(cycle, **rounds)


def weak(obj):
    return weakref.ref(obj)
