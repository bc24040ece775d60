"""remove_list_dunplicates against list(dict.fromkeys(x)) and against the
plain-Python rendition of its rule. Prints medians and ratios."""

import random
import statistics
import sys
import time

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


def row(*cells):
    print("  ".join(f"{c:>{w}}" for c, w in zip(cells, (24, 9, 12, 12, 8))))


def main():
    rng = random.Random(2024)
    print("remove_list_dunplicates vs list(dict.fromkeys(x))  (median ms; ratio = ours / peer)")
    row("data", "n", "ours", "fromkeys", "ratio")
    worst = 0.0
    for n, repeat in ((10**5, 11), (10**6, 5)):
        for name, data in datasets(n, rng):
            a = median_seconds(ours, data, repeat)
            b = median_seconds(fromkeys, data, repeat)
            worst = max(worst, a / b)
            row(name, n, f"{a * 1e3:.2f}", f"{b * 1e3:.2f}", f"{a / b:.2f}")
    print(f"worst ratio against dict.fromkeys: {worst:.2f} (goal: at most 1.5)")
    print()
    print("remove_list_dunplicates vs the plain-Python rule  (median ms; ratio = ours / peer)")
    row("data", "n", "ours", "plain rule", "ratio")
    for n, repeat in ((10**3, 5), (10**4, 3)):
        for name, data in datasets(n, rng):
            a = median_seconds(ours, data, repeat)
            b = median_seconds(plain, data, repeat)
            row(name, n, f"{a * 1e3:.2f}", f"{b * 1e3:.2f}", f"{a / b:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
