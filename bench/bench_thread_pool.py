"""Per-task cost of qx_ThreadPool against concurrent.futures.ThreadPoolExecutor
and a plain-Python rendition of the same pool, on the same tasks.

Prints the median time per task of each and the ratios, ours over each peer."""
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

from benchreport import compare, heading  # noqa: E402
from qxthread import qx_ThreadPool  # noqa: E402
from thread_pool import PyThreadPool  # noqa: E402

REPEATS = int(os.environ.get("QX_BENCH_REPEATS", "5"))


def noop(x):
    return x


def short_sleep(x):
    time.sleep(0.0001)
    return x


def pool_start_and_wait(cls, func, n, workers):
    pool = cls(workers)
    for i in range(n):
        pool.put(func, i)
    t0 = time.perf_counter()
    results = pool.startAndWait()
    elapsed = time.perf_counter() - t0
    pool.stopAnyWay()  # idle single-mode workers of the rendition keep polling
    assert len(results) == n
    return elapsed


def pool_map(cls, func, n, workers):
    pool = cls(workers)
    t0 = time.perf_counter()
    count = sum(1 for _ in pool.map(func, range(n)))
    elapsed = time.perf_counter() - t0
    pool.stopAnyWay()
    assert count == n
    return elapsed


def executor_map(func, n, workers):
    t0 = time.perf_counter()
    with ThreadPoolExecutor(max_workers=workers) as ex:
        count = sum(1 for _ in ex.map(func, range(n)))
    elapsed = time.perf_counter() - t0
    assert count == n
    return elapsed


def median_per_task(run, n):
    return statistics.median(run() for _ in range(REPEATS)) / n


def main():
    heading(f"qx_ThreadPool, time per task, median of {REPEATS} runs")
    for label, func, n in (("no-op", noop, 100_000), ("sleep", short_sleep, 10_000)):
        for workers in (1, 4, 16):
            ex = median_per_task(lambda: executor_map(func, n, workers), n)
            for mode, runner in (("startAndWait", pool_start_and_wait), ("map", pool_map)):
                qx = median_per_task(lambda: runner(qx_ThreadPool, func, n, workers), n)
                py = median_per_task(lambda: runner(PyThreadPool, func, n, workers), n)
                case = f"{mode}, {n} {label}, {workers} workers"
                compare(case, qx, py, "plain-Python pool", unit="us")
                compare(case, qx, ex, "ThreadPoolExecutor", unit="us")


if __name__ == "__main__":
    main()
