"""Cycles through the pool's coroutines (`_execute_tasks` and the local ones:
`_in` of start and map, `sem_task`, `_main` of single_submit) are freed by the
garbage collector, whatever state the coroutine was left in.

To leave them unstarted or suspended outside a run, the module global
`asyncio` is replaced for the test: its run() keeps the coroutine it is given
instead of running it, and its gather() keeps the awaitables and answers one
that suspends once."""

import asyncio

import pytest

import qxasyncthread
from cycles import every_state, Suspends, advance, assert_collected, assert_no_reference_left, weak
from qxasyncthread import qx_asyncThreadPool


class HeldRuns:
    def __init__(self):
        self.runs = []
        self.gathered = []

    def run(self, coroutine):
        self.runs.append(coroutine)

    def gather(self, *awaitables, return_exceptions=False):
        self.gathered.extend(awaitables)
        return Suspends([])

    def __getattr__(self, name):
        return getattr(asyncio, name)


class Box:
    pass


@pytest.fixture
def held(monkeypatch):
    runs = HeldRuns()
    monkeypatch.setattr(qxasyncthread, "asyncio", runs)
    yield runs
    for coroutine in runs.runs + runs.gathered:
        coroutine.close()


def in_of(member, run):
    def cycle(held):
        def make(state):
            pool = qx_asyncThreadPool()
            run(pool)
            pool.keep = held.runs.pop()
            advance(pool.keep, state)
            held.gathered.clear()
            return weak(pool)
        return make
    cycle.__name__ = f"in_of_{member}"
    return cycle


def start_run(pool):
    pool.put(Suspends)
    pool.start()


def map_run(pool):
    pool.map(Suspends, 1, 2)


def execute_tasks(held):
    def make(state):
        pool = qx_asyncThreadPool()
        pool.keep = pool._execute_tasks([])
        advance(pool.keep, state)
        return weak(pool)
    return make


def sem_task(held):
    def make(state):
        pool = qx_asyncThreadPool()
        outer = pool._execute_tasks([Suspends(pool)])
        outer.send(None)
        outer.close()
        pool.keep = held.gathered.pop()
        advance(pool.keep, state)
        return weak(pool)
    return make


def main_of_single_submit(held):
    def make(state):
        box = Box()
        qx_asyncThreadPool.single_submit(Suspends, box)
        box.keep = held.runs.pop()
        advance(box.keep, state)
        return weak(box)
    return make


CYCLES = [in_of("start", start_run), in_of("map", map_run), execute_tasks, sem_task, main_of_single_submit]


def test_the_coroutines_are_the_pools(held):
    pool = qx_asyncThreadPool()
    pool.put(Suspends)
    pool.start()
    qx_asyncThreadPool.single_submit(Suspends)
    executing = pool._execute_tasks([Suspends()])
    executing.send(None)
    names = [c.__qualname__ for c in held.runs + held.gathered]
    assert names == ["qx_asyncThreadPool.start.<locals>._in",
                     "qx_asyncThreadPool.single_submit.<locals>._main",
                     "qx_asyncThreadPool._execute_tasks.<locals>.sem_task"]
    executing.close()


@every_state(CYCLES)
def test_cycle_is_collected(held, cycle, state):
    assert_collected(cycle(held), state)


@pytest.mark.leak
@every_state(CYCLES)
def test_cycle_leaves_no_reference(held, cycle, state):
    assert_no_reference_left(cycle(held), state)
