"""A program that ends while the pool's daemon workers are busy, polling,
pausing between groups, ended by their tasks, or while a daemon thread
collects results: every run exits with the program's own status, by no
signal and without hanging."""

import pytest

from program_endings import assert_every_ending_is_clean

pytestmark = pytest.mark.forced_unwind

COMMON = """
    from qxthread import qx_ThreadPool
    def spin(n):
        return sum(i * i for i in range(n))
    def started(workers, count, *tasks, group=None):
        # A daemon pool of `count` tasks, taken from `tasks` in turn.
        pool = qx_ThreadPool(max_workers=workers, daemon=True)
        if group:
            pool.setGroupExecInterval(*group)
        for i in range(count):
            pool.put(*tasks[i % len(tasks)])
        pool.start()
        return pool
"""

WORKLOADS = {
    "sleeping tasks, 4 workers": "started(4, 10_000, (time.sleep, 0.01))",
    "short sleeps, 8 workers": "started(8, 100_000, (time.sleep, 0.0005))",
    "spinning tasks, 8 workers": "started(8, 100_000, (spin, 300))",
    "groups with pauses between them":
        "started(8, 100_000, (time.sleep, 0.001), (divmod, 9, 7), group=(3, 0.01))",
    "workers ended by their tasks and replaced":
        "started(8, 100_000, (sys.exit,), *[(time.sleep, 0.0005)] * 4)",
    "tasks that raise": "started(8, 100_000, (int, 'x'), (time.sleep, 0.0005))",
    "workers polling an empty queue": "started(8, 3, (time.sleep, 30))",
    "a daemon thread collecting results": """
        def collect():
            pool = qx_ThreadPool(max_workers=4, daemon=True)
            for result in pool.map(time.sleep, [0.002] * 5_000):
                pass
        threading.Thread(target=collect, daemon=True).start()
    """,
}


@pytest.mark.parametrize("workload", WORKLOADS.values(), ids=WORKLOADS.keys())
def test_the_program_ends_cleanly(workload):
    assert_every_ending_is_clean(COMMON, workload + "\n")
