"""A program that ends while daemon threads run the asyncio pool (awaiting,
blocking inside a task, pausing between groups, mapping, single
submissions): every run exits with the program's own status, by no signal
and without hanging."""

import pytest

from program_endings import assert_every_ending_is_clean

pytestmark = pytest.mark.forced_unwind

COMMON = """
    import asyncio
    from qxasyncthread import qx_asyncThreadPool
    async def nap(seconds):
        await asyncio.sleep(seconds)
        return seconds
    async def block(seconds):
        time.sleep(seconds)
        return seconds
    def in_daemons(run, count=4):
        def loop():
            while True:
                run()
        for _ in range(count):
            threading.Thread(target=loop, daemon=True).start()
    def runs(count, func, arg, **settings):
        # Runs of `count` tasks func(arg), one after another.
        def run():
            pool = qx_asyncThreadPool(**settings)
            for _ in range(count):
                pool.put(func, arg)
            pool.start()
        return run
"""

WORKLOADS = {
    "awaiting tasks": "in_daemons(runs(200, nap, 0.001, max_workers=8))",
    "tasks that block the loop": "in_daemons(runs(50, block, 0.002, max_workers=4))",
    "groups with pauses between them":
        "in_daemons(runs(100, nap, 0.0005, max_workers=4, group=5, time_interval=0.005))",
    "map and single submissions": """
        def run():
            qx_asyncThreadPool(max_workers=4).map(nap, [(0.001,)] * 100)
            qx_asyncThreadPool.single_submit(block, 0.001)
        in_daemons(run)
    """,
}


@pytest.mark.parametrize("workload", WORKLOADS.values(), ids=WORKLOADS.keys())
def test_the_program_ends_cleanly(workload):
    assert_every_ending_is_clean(COMMON, workload + "\n")
