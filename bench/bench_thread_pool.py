"""Per-task cost of qx_ThreadPool against concurrent.futures.ThreadPoolExecutor
and a plain-Python rendition of the same pool, on the same tasks.

Prints the median time per task of each and the ratios (ours / peer; below 1
means ours is faster)."""
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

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


def median_us(run, n):
    return statistics.median(run() for _ in range(REPEATS)) / n * 1e6


def main():
    print(f"qx_ThreadPool per-task time, median of {REPEATS} runs (us per task)")
    header = (f"{'tasks':>16} {'workers':>7} {'mode':>12} {'qx':>8} {'python':>8} "
              f"{'executor':>8} {'qx/py':>6} {'qx/ex':>6}")
    print(header)
    for label, func, n in (("100000 no-op", noop, 100_000), ("10000 sleep", short_sleep, 10_000)):
        for workers in (1, 4, 16):
            ex = median_us(lambda: executor_map(func, n, workers), n)
            for mode, runner in (("startAndWait", pool_start_and_wait), ("map", pool_map)):
                qx = median_us(lambda: runner(qx_ThreadPool, func, n, workers), n)
                py = median_us(lambda: runner(PyThreadPool, func, n, workers), n)
                print(f"{label:>16} {workers:>7} {mode:>12} {qx:8.2f} {py:8.2f} {ex:8.2f} "
                      f"{qx / py:6.2f} {qx / ex:6.2f}")


if __name__ == "__main__":
    main()
