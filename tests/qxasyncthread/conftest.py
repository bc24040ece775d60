import asyncio

import pytest

from bounded_waits import run_bounded

REAL_SLEEP = asyncio.sleep
REAL_SEMAPHORE = asyncio.Semaphore


class RunRecord:
    """What the pool asked asyncio for during a run."""

    def __init__(self):
        self.semaphores = []
        self.sleeps = []


@pytest.fixture
def record(monkeypatch):
    """Records every semaphore the pool makes (with its permits and how often
    it was entered and left) and every pause it sleeps. Tasks that want to
    sleep themselves use REAL_SLEEP, which is not recorded."""
    rec = RunRecord()

    class RecordingSemaphore(REAL_SEMAPHORE):
        def __init__(self, value=1):
            super().__init__(value)
            self.permits = value
            self.entered = 0
            self.exited = 0
            self.exit_args = []
            rec.semaphores.append(self)

        async def __aenter__(self):
            self.entered += 1
            return await super().__aenter__()

        async def __aexit__(self, *exc):
            self.exited += 1
            self.exit_args.append(exc)
            return await super().__aexit__(*exc)

    async def recording_sleep(delay, result=None):
        rec.sleeps.append(delay)
        return await REAL_SLEEP(delay, result)

    monkeypatch.setattr(asyncio, "Semaphore", RecordingSemaphore)
    monkeypatch.setattr(asyncio, "sleep", recording_sleep)
    return rec


@pytest.fixture
def bounded():
    """Runs fn() on a helper thread and fails the test, instead of hanging the
    suite, when it does not end within `timeout` seconds."""
    return lambda fn, timeout=10.0: run_bounded(fn, timeout)
