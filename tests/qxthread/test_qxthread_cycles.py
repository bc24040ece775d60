"""A pool that keeps its own result generator (from `map` or
`_result_generator`) is freed by the garbage collector, whatever state the
generator was left in, as the same object written in Python is."""

import pytest

from bounded_waits import PATIENCE
from cycles import every_state, assert_collected, assert_no_reference_left, weak
from qxthread import qx_ThreadPool


def settled(pool):
    # The workers hold the pool while they run.
    for t in pool._workers:
        t.join(PATIENCE)
        assert not t.is_alive()


def advance(gen, state):
    if state == "suspended":
        assert next(gen) in (1, 2, 3)
    elif state == "finished":
        assert sorted(gen) == [1, 2, 3]


def map_cycle(state):
    pool = qx_ThreadPool(1)
    pool.keep = pool.map(abs, [1, -2, 3])
    advance(pool.keep, state)
    settled(pool)
    return weak(pool)


def result_generator_cycle(state):
    pool = qx_ThreadPool(1)
    for value in (1, -2, 3):
        pool.put(abs, value)
    pool.start()
    pool.keep = pool._result_generator(5.0)
    advance(pool.keep, state)
    settled(pool)
    return weak(pool)


CYCLES = [map_cycle, result_generator_cycle]


@every_state(CYCLES)
def test_pool_keeping_its_generator_is_collected(cycle, state):
    assert_collected(cycle, state)


@pytest.mark.leak
@every_state(CYCLES)
def test_pool_keeping_its_generator_leaves_no_reference(cycle, state):
    # Each cycle starts a thread: fewer calls per round than the default.
    assert_no_reference_left(cycle, state, repeat=30, rounds=5, warmup=5)
