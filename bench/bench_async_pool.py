"""The asyncio pool against its peers on the same coroutines.

Peers: a plain-Python rendition of the same pool (peers/async_pool.py) and
hand-written asyncio.gather with a Semaphore. Prints medians and the ratios,
ours over each peer.
"""
import asyncio
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

from async_pool import AsyncPool  # noqa: E402
from benchreport import compare, heading  # noqa: E402
from qxasyncthread import qx_asyncThreadPool  # noqa: E402

REPEAT = int(os.environ.get("QX_BENCH_REPEAT", "5"))


async def trivial(x):
    return x


async def yielding(x):
    await asyncio.sleep(0)
    return x


def gather_with_semaphore(func, n, limit):
    async def main():
        if limit is None:
            return await asyncio.gather(*[func(x) for x in range(n)], return_exceptions=True)
        semaphore = asyncio.Semaphore(limit)

        async def guarded(coro):
            async with semaphore:
                return await coro

        return await asyncio.gather(*[guarded(func(x)) for x in range(n)], return_exceptions=True)

    return asyncio.run(main())


def via_map(pool_class):
    def run(func, n, limit):
        pool = pool_class(limit)
        pool.max_workers = limit
        return pool.map(func, *range(n))
    return run


def via_start(pool_class):
    def run(func, n, limit):
        pool = pool_class(limit)
        pool.max_workers = limit
        for x in range(n):
            pool.put(func, x)
        return pool.start()
    return run


def medians(runs, func, n, limit):
    """Median time of each run; the runs take turns so that they share the
    machine's mood."""
    times = {name: [] for name in runs}
    for _ in range(REPEAT):
        for name, run in runs.items():
            t0 = time.perf_counter()
            result = run(func, n, limit)
            times[name].append(time.perf_counter() - t0)
            assert result == list(range(n)), f"{name}: wrong results"
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    cases = [(trivial, 100_000, 100), (trivial, 100_000, None),
             (yielding, 10_000, 100), (yielding, 10_000, None)]
    heading(f"qx_asyncThreadPool, time per coroutine, median of {REPEAT} runs")
    for func, n, limit in cases:
        for name, via in (("map", via_map), ("start", via_start)):
            m = medians({"native": via(qx_asyncThreadPool), "python": via(AsyncPool),
                         "gather": gather_with_semaphore}, func, n, limit)
            label = f"{name}, {n} {func.__name__}, limit {limit}"
            compare(label, m["native"] / n, m["python"] / n, "plain-Python pool", unit="us")
            compare(label, m["native"] / n, m["gather"] / n, "gather + Semaphore", unit="us")


if __name__ == "__main__":
    main()
