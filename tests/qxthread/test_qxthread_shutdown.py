"""A program that ends while the pool's daemon workers are busy, polling,
pausing between groups, ended by their tasks, or while a daemon thread
collects results: every run exits with the program's own status, by no
signal and without hanging."""

import pytest

from program_endings import assert_every_ending_is_clean

pytestmark = pytest.mark.forced_unwind

WORKLOADS = {
    "sleeping tasks, 4 workers": """
        from qxthread import qx_ThreadPool
        pool = qx_ThreadPool(max_workers=4, daemon=True)
        for _ in range(10_000):
            pool.put(time.sleep, 0.01)
        pool.start()
    """,
    "short sleeps, 8 workers": """
        from qxthread import qx_ThreadPool
        pool = qx_ThreadPool(max_workers=8, daemon=True)
        for _ in range(100_000):
            pool.put(time.sleep, 0.0005)
        pool.start()
    """,
    "spinning tasks, 8 workers": """
        from qxthread import qx_ThreadPool
        def spin(n):
            return sum(i * i for i in range(n))
        pool = qx_ThreadPool(max_workers=8, daemon=True)
        for _ in range(100_000):
            pool.put(spin, 300)
        pool.start()
    """,
    "groups with pauses between them": """
        from qxthread import qx_ThreadPool
        pool = qx_ThreadPool(max_workers=8, daemon=True)
        pool.setGroupExecInterval(3, 0.01)
        for i in range(100_000):
            pool.put(time.sleep, 0.001) if i % 2 else pool.put(divmod, i, 7)
        pool.start()
    """,
    "workers ended by their tasks and replaced": """
        from qxthread import qx_ThreadPool
        pool = qx_ThreadPool(max_workers=8, daemon=True)
        for i in range(100_000):
            pool.put(sys.exit) if i % 5 == 0 else pool.put(time.sleep, 0.0005)
        pool.start()
    """,
    "tasks that raise": """
        from qxthread import qx_ThreadPool
        pool = qx_ThreadPool(max_workers=8, daemon=True)
        for i in range(100_000):
            pool.put(int, "x") if i % 2 else pool.put(time.sleep, 0.0005)
        pool.start()
    """,
    "workers polling an empty queue": """
        from qxthread import qx_ThreadPool
        pool = qx_ThreadPool(max_workers=8, daemon=True)
        for _ in range(3):
            pool.put(time.sleep, 30)
        pool.start()
    """,
    "a daemon thread collecting results": """
        from qxthread import qx_ThreadPool
        def collect():
            pool = qx_ThreadPool(max_workers=4, daemon=True)
            for _ in range(10_000):
                pool.put(time.sleep, 0.001)
            for result in pool.map(time.sleep, [0.002] * 5_000):
                pass
        threading.Thread(target=collect, daemon=True).start()
    """,
}


@pytest.mark.parametrize("workload", WORKLOADS.values(), ids=WORKLOADS.keys())
def test_the_program_ends_cleanly(workload):
    assert_every_ending_is_clean(workload)
