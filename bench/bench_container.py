"""remove_list_dunplicates against list(dict.fromkeys(x)) and against the
plain-Python rule it follows.

Each line gives the best time of ours and of the peer on the same values and
the ratio, ours over the peer, beside its goal. The two take turns, run by
run, and each keeps its best run: on a shared machine other work only ever
adds time.
"""

import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import benchreport  # noqa: E402
import plain_dedup  # noqa: E402
from qxcontainer import remove_list_dunplicates  # noqa: E402

# Elements of the larger case of tuples that share one big member.
SHARED_TUPLES = int(os.environ.get("QX_BENCH_SHARED_TUPLES", 200_000))


def fromkeys(ls):
    return list(dict.fromkeys(ls))


def seconds(fn, make_input):
    data = make_input()  # a fresh input for each run, made outside the timing
    start = time.perf_counter()
    fn(data)
    return time.perf_counter() - start


def compare(label, ours_input, peer, peer_name, peer_input, goal, repeat):
    ours_s = peer_s = float("inf")
    for _ in range(repeat):
        ours_s = min(ours_s, seconds(remove_list_dunplicates, ours_input))
        peer_s = min(peer_s, seconds(peer, peer_input))
    benchreport.compare(label, ours_s, peer_s, peer_name, goal=goal, unit="ms")


def compare_peak_memory(label, data, goal):
    """Peak of the memory allocated during one call, as tracemalloc sees it."""
    import tracemalloc

    peaks = []
    for fn in (remove_list_dunplicates, fromkeys):
        ls = list(data)
        tracemalloc.start()
        result = fn(ls)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
        del result
    benchreport.compare(label, peaks[0], peaks[1], "dict.fromkeys", goal=goal, unit="KiB")


def copies(data):
    return lambda: list(data)


def plain_values(rng):
    benchreport.heading("remove_list_dunplicates on plain values against list(dict.fromkeys(x)), "
                        "best run")
    for n, repeat in ((10**5, 11), (10**6, 5)):
        distinct = list(range(n))
        rng.shuffle(distinct)
        repeats = [rng.randrange(max(n // 100, 1)) for _ in range(n)]
        for name, data in (("ints, distinct", distinct), ("ints, many repeats", repeats),
                           ("strings, distinct", [f"s{i}" for i in distinct]),
                           ("strings, many repeats", [f"s{i}" for i in repeats])):
            compare(f"{name}, n={n}", copies(data), fromkeys, "dict.fromkeys",
                    copies(data), 1.5, repeat)
    data = [rng.randrange(10) for _ in range(10**7)]
    compare("ints, 10 distinct values, n=10000000", copies(data), fromkeys, "dict.fromkeys",
            copies(data), 1.3, 3)
    # The old contents are let go, never copied aside, when the list is refilled.
    compare_peak_memory("peak memory, ints, 10 distinct values, n=10000000", data, 2)


def containers(rng):
    benchreport.heading("remove_list_dunplicates on containers of plain values against "
                        "list(dict.fromkeys(x)) over the same values made hashable, best run")
    for n, repeat in ((10**4, 11), (10**5, 5)):
        lists = [[rng.randrange(10**6) for _ in range(3)] for _ in range(n)]
        tuples = [tuple(x) for x in lists]
        compare(f"three-element lists of ints, n={n}", copies(lists), fromkeys,
                "dict.fromkeys over tuples", copies(tuples), 3, repeat)
    dicts = [{"id": i, "size": rng.randrange(100), "name": f"n{rng.randrange(1000)}"}
             for i in range(10**4)]
    # Fresh frozensets for each run: a frozenset keeps its hash once computed.
    compare("small dicts, n=10000", copies(dicts), fromkeys,
            "dict.fromkeys over frozensets of items",
            lambda: [frozenset(d.items()) for d in dicts], 3, 11)


class Point:
    """Equality in Python: the ordered scan."""

    def __init__(self, x):
        self.x = x

    def __eq__(self, other):
        return isinstance(other, Point) and self.x == other.x

    __hash__ = None


def ordered_scan(rng):
    benchreport.heading("remove_list_dunplicates against the plain-Python rule, best run")
    points = [Point(rng.randrange(500)) for _ in range(10**4)]
    compare("objects with a Python __eq__, n=10000", copies(points),
            plain_dedup.remove_list_dunplicates, "plain rule", copies(points), 1.0, 9)
    # A complex number has no image: these lists take the ordered scan too.
    lists = [[rng.randrange(10**6), 1j] for _ in range(3000)]
    compare("lists holding a complex number, n=3000", copies(lists),
            plain_dedup.remove_list_dunplicates, "plain rule", copies(lists), 1.0, 15)
    for n, repeat in ((10**3, 5), (10**4, 3)):
        values = [rng.randrange(max(n // 100, 1)) for _ in range(n)]
        compare(f"ints, many repeats, n={n}", copies(values),
                plain_dedup.remove_list_dunplicates, "plain rule", copies(values), 1.0, repeat)
        lists = [[rng.randrange(10**6) for _ in range(3)] for _ in range(n)]
        compare(f"three-element lists of ints, n={n}", copies(lists),
                plain_dedup.remove_list_dunplicates, "plain rule", copies(lists), 1.0, repeat)


def shared_members():
    benchreport.heading("remove_list_dunplicates against the plain-Python rule on tuples that "
                        "share one big member, best run")
    # Ten distinct values: the plain rule's few comparisons each end at once,
    # on the members' identity.
    for n, size in ((SHARED_TUPLES // 10, SHARED_TUPLES // 10), (SHARED_TUPLES, 1000)):
        big = tuple(range(size))
        data = [(big, big, big, i % 10) for i in range(n)]
        compare(f"tuples sharing a {size}-member tuple, n={n}", copies(data),
                plain_dedup.remove_list_dunplicates, "plain rule", copies(data), 2, 9)


def main():
    rng = random.Random(2024)
    plain_values(rng)
    containers(rng)
    ordered_scan(rng)
    shared_members()
    return 0


if __name__ == "__main__":
    sys.exit(main())
