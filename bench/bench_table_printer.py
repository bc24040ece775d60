"""print_as_table against a plain-Python rendition, tabulate and prettytable.

10^5 rows of 6 cells mixing ASCII, CJK, None, dictionaries and lists, written
to a file; prints the median of a few runs of each and the ratios, ours over
the peer (lower is better), with the goal against the plain rendition.
"""

import contextlib
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import plain_table_printer  # noqa: E402
from qxpostgre.qxpostgre import qx_postgresql  # noqa: E402

ROWS = int(os.environ.get("QX_BENCH_ROWS", 100_000))
REPEAT = int(os.environ.get("QX_BENCH_REPEAT", 3))
HEADERS = ["id", "name", "city", "note", "attrs", "tags"]
# At least ten times as fast as the same algorithm in plain Python.
GOALS = {"plain Python": 0.10}


def make_rows(n):
    names = ["alice", "张三", "Bob", "李四光", "o'neil", "王小明"]
    cities = ["北京", "Berlin", "上海市", "Paris", None, "深圳"]
    rows = []
    for i in range(n):
        rows.append((
            i,
            names[i % 6],
            cities[i % 6],
            None if i % 3 else f"备注 {i}",
            {"k": i, "状态": "ok"} if i % 4 == 0 else {"k": i},
            [i, "标签", None] if i % 2 else ["x"],
        ))
    return rows


def run_tabulate(rows):
    from tabulate import tabulate
    print(tabulate(rows, HEADERS, tablefmt="grid"))


def run_prettytable(rows):
    from prettytable import PrettyTable
    table = PrettyTable(field_names=HEADERS)
    table.add_rows(rows)
    print(table)


def timed(fn, rows, out):
    samples = []
    for _ in range(REPEAT):
        out.seek(0)
        out.truncate()
        with contextlib.redirect_stdout(out):
            start = time.perf_counter()
            fn(rows)
            samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def main():
    rows = make_rows(ROWS)
    peers = [
        ("print_as_table", lambda r: qx_postgresql.print_as_table(r, HEADERS)),
        ("plain Python", lambda r: plain_table_printer.print_as_table(r, HEADERS)),
    ]
    for name, module, fn in [("tabulate", "tabulate", run_tabulate),
                             ("prettytable", "prettytable", run_prettytable)]:
        try:
            __import__(module)
        except ImportError:
            print(f"  {name}: not installed, skipped")
            continue
        peers.append((name, fn))

    with tempfile.TemporaryFile("w+", encoding="utf-8") as out:
        results = [(name, timed(fn, rows, out)) for name, fn in peers]
    ours = results[0][1]
    print(f"print_as_table, {ROWS} rows x 6 cells, median of {REPEAT}:")
    print(f"  {'print_as_table':15s} {ours:8.3f} s")
    for name, seconds in results[1:]:
        line = f"  {name:15s} {seconds:8.3f} s  print_as_table {ours / seconds:.3f}x {name}"
        goal = GOALS.get(name)
        if goal is not None:
            line += f"  (goal <= {goal})" + ("" if ours / seconds <= goal else "  MISSED")
        print(line)


if __name__ == "__main__":
    main()
