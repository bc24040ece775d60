"""remove_list_dunplicates against list(dict.fromkeys(x)) and against the
plain-Python rendition of its rule. Prints medians and the ratios, ours over
each peer."""

import random
import statistics
import sys
import time

from benchreport import compare, heading
from qxcontainer import remove_list_dunplicates


def plain_rule(ls):
    unique_list = []
    for item in ls:
        if item not in unique_list:
            unique_list.append(item)
    ls.clear()
    ls += unique_list


def ours(ls):
    remove_list_dunplicates(ls)
    return ls


def fromkeys(ls):
    return list(dict.fromkeys(ls))


def plain(ls):
    plain_rule(ls)
    return ls


def median_seconds(fn, data, repeat):
    times = []
    for _ in range(repeat):
        ls = list(data)  # each run gets its own copy, made outside the timing
        start = time.perf_counter()
        fn(ls)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def datasets(n, rng):
    distinct = list(range(n))
    rng.shuffle(distinct)
    repeats = [rng.randrange(max(n // 100, 1)) for _ in range(n)]
    yield "ints, distinct", distinct
    yield "ints, many repeats", repeats
    yield "strings, distinct", [f"s{i}" for i in distinct]
    yield "strings, many repeats", [f"s{i}" for i in repeats]


def main():
    rng = random.Random(2024)
    heading("remove_list_dunplicates against list(dict.fromkeys(x)), median")
    for n, repeat in ((10**5, 11), (10**6, 5)):
        for name, data in datasets(n, rng):
            compare(f"{n} {name}", median_seconds(ours, data, repeat),
                    median_seconds(fromkeys, data, repeat), "dict.fromkeys", goal=1.5, unit="ms")
    heading("remove_list_dunplicates against the plain-Python rule, median")
    for n, repeat in ((10**3, 5), (10**4, 3)):
        for name, data in datasets(n, rng):
            compare(f"{n} {name}", median_seconds(ours, data, repeat),
                    median_seconds(plain, data, repeat), "plain-Python rule", unit="ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
