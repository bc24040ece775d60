"""Thread pool: queued tasks on worker threads, groups with a pause, map with
a deadline, and a forced stop."""
import time


def tour_qxthread():
    from qxthread import ThreadPoolStatus, qx_ThreadPool

    # Tasks go in while the pool is unstarted; results come back in
    # completion order, a task's exception as its result.
    pool = qx_ThreadPool(max_workers=4)
    for n in range(6):
        pool.put(pow, n, 2)
    pool.put(int, "not a number")
    results = pool.startAndWait()
    print("startAndWait:", sorted(r for r in results if isinstance(r, int)),
          "and", [type(r).__name__ for r in results if isinstance(r, Exception)])
    print("status:", pool.status.name, "| processed:", pool.task_finished_count)

    # Groups: a worker takes two tasks at a time and pauses between groups.
    pool.clear()
    pool.max_workers = 1
    pool.setGroupExecInterval(2, 0.05)
    started = time.monotonic()
    print("grouped map:", sorted(pool.map(str.upper, ["a", "b", "c", "d", "e"])),
          f"in {time.monotonic() - started:.2f} s")

    # One overall deadline for the whole collection.
    pool.clear()
    pool.setGroupExecInterval(0, 0)
    it = pool.map(time.sleep, [0.2] * 5, timeout=0.5)
    got = []
    try:
        for item in it:
            got.append(item)
    except RuntimeError as error:
        print(f"map with timeout: {len(got)} results, then {error!r}")
    print("status:", pool.status.name, "| may start again:",
          pool.status is ThreadPoolStatus.unstarted)

    # A stopped pool runs again once cleared; as a context manager it waits
    # for its tasks on a normal exit.
    pool.clear()
    with pool:
        pool.map(divmod, [7, 9], [2, 4])
    print("after with:", pool.status.name, "| processed:", pool.task_finished_count)


if __name__ == "__main__":
    tour_qxthread()
