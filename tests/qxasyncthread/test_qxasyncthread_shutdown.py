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
"""

WORKLOADS = {
    "awaiting tasks": """
        def run():
            pool = qx_asyncThreadPool(max_workers=8)
            for _ in range(200):
                pool.put(nap, 0.001)
            pool.start()
        in_daemons(run)
    """,
    "tasks that block the loop": """
        def run():
            pool = qx_asyncThreadPool(max_workers=4)
            for _ in range(50):
                pool.put(block, 0.002)
            pool.start()
        in_daemons(run)
    """,
    "groups with pauses between them": """
        def run():
            pool = qx_asyncThreadPool(max_workers=4, group=5, time_interval=0.005)
            for _ in range(100):
                pool.put(nap, 0.0005)
            pool.start()
        in_daemons(run)
    """,
    "map and single submissions": """
        def run():
            pool = qx_asyncThreadPool(max_workers=4)
            pool.map(nap, [(0.001,)] * 100)
            qx_asyncThreadPool.single_submit(block, 0.001)
        in_daemons(run)
    """,
}


@pytest.mark.parametrize("workload", WORKLOADS.values(), ids=WORKLOADS.keys())
def test_the_program_ends_cleanly(workload):
    assert_every_ending_is_clean(COMMON, workload)
