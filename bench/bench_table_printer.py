"""print_as_table against a plain-Python rendition, tabulate and prettytable.

10^5 rows of 6 cells mixing ASCII, CJK, None, dictionaries and lists, written
to a file; prints the median of a few runs of each and the ratios, ours over
each peer.
"""

import contextlib
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import plain_table_printer  # noqa: E402
from benchreport import compare, heading  # noqa: E402
from qxpostgre.qxpostgre import qx_postgresql  # noqa: E402

ROWS = int(os.environ.get("QX_BENCH_ROWS", 100_000))
REPEAT = int(os.environ.get("QX_BENCH_REPEAT", 3))
HEADERS = ["id", "name", "city", "note", "attrs", "tags"]
# At least ten times as fast as the same algorithm in plain Python.
GOALS = {"plain-Python rendition": 0.10}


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
        ("plain-Python rendition", lambda r: plain_table_printer.print_as_table(r, HEADERS)),
        ("tabulate", run_tabulate),
        ("prettytable", run_prettytable),
    ]
    with tempfile.TemporaryFile("w+", encoding="utf-8") as out:
        ours = timed(lambda r: qx_postgresql.print_as_table(r, HEADERS), rows, out)
        results = [(name, timed(fn, rows, out)) for name, fn in peers]
    heading(f"print_as_table, {ROWS} rows x 6 cells, median of {REPEAT}")
    for name, seconds in results:
        compare("print_as_table", ours, seconds, name, goal=GOALS.get(name))

if __name__ == "__main__":
    main()
