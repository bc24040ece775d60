"""Native generators and coroutines take part in garbage collection like
Python's: a cycle through their arguments or what they keep across a
suspension is freed, whatever state the frame was left in."""

import pytest

from cycles import every_state, Suspends, advance, assert_collected, assert_no_reference_left, weak


class Log(list):
    """A list that can hold its generator and be referred to weakly."""


def through(name, start):
    """A cycle through the frame that start(probe, log) makes: the log holds
    the frame, and the frame holds the log through its arguments or slots."""
    def cycle(probe):
        def make(state):
            log = Log()
            log.frame = start(probe, log)
            advance(log.frame, state)
            return weak(log)
        return make
    cycle.__name__ = name
    return cycle


def wait_method(probe):
    # wait() logs into self.
    class Recorder(list, probe.Probe):
        pass

    def make(state):
        obj = Recorder()
        obj.frame = obj.wait(Suspends(obj))
        advance(obj.frame, state)
        return weak(obj)
    return make


CYCLES = [
    through("counter", lambda probe, log: probe.counter(log, 3)),
    # what the body keeps in a slot of its call across its yields
    through("holder", lambda probe, log: probe.holder(log)),
    through("reentrant", lambda probe, log: probe.reentrant(log.copy)),
    through("gather_log", lambda probe, log: probe.gather_log(log, Suspends(1))),
    wait_method,
]


@every_state(CYCLES)
def test_cycle_is_collected(probe, cycle, state):
    assert_collected(cycle(probe), state)


@pytest.mark.leak
@every_state(CYCLES)
def test_cycle_leaves_no_reference(probe, cycle, state):
    assert_no_reference_left(cycle(probe), state)


def test_finished_generator_drops_its_arguments(probe):
    # As a finished Python generator drops its frame.
    log = Log()
    gen = probe.counter(log, 1)
    ref = weak(log)
    list(gen)
    del log
    assert ref() is None


def test_slot_outlives_each_suspension(probe):
    marker = object()
    gen = probe.holder(marker)
    first = next(gen)
    assert first == [marker]
    assert next(gen) is first
