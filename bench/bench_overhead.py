"""The connection object's own cost per call, without the network.

A stand-in connection, cursor and pool whose methods do nothing are put where
a caller could put them (the object's `connection`, the class's
`_connection_pool`); the same steps then run three ways in one run:

- qx_postgresql (native),
- a plain-Python rendition of the same steps (peers/plain_connection.py),
- the bare driver calls those steps make, on the same stand-ins.

A way's overhead is its time per call less that of the bare calls; the
ratio printed is ours over the rendition's (lower is better).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

from benchreport import compare, heading, race  # noqa: E402
from plain_connection import PlainConnection  # noqa: E402
from qxpostgre.qxpostgre import qx_postgresql  # noqa: E402

CALLS = int(os.environ.get("QX_BENCH_CALLS", 100_000))
SLICES = int(os.environ.get("QX_BENCH_SLICES", 20))
SLICE = CALLS // SLICES
GOAL = 0.5  # our overhead at most half the rendition's
QUERY = "SELECT %s, %s, 'None'"
PARAMS = (1, "x")
ROWS = [(1,)]


class StandInCursor:
    def execute(self, *args):
        pass

    def fetchall(self):
        return ROWS

    def close(self):
        pass


class StandInConnection:
    closed = 0
    autocommit = True

    def __init__(self):
        self._cursor = StandInCursor()

    def cursor(self):
        return self._cursor

    def commit(self):
        pass

    def close(self):
        pass


class StandInPool:
    closed = False

    def __init__(self):
        self._connection = StandInConnection()

    def getconn(self):
        return self._connection

    def putconn(self, connection):
        pass


# ---------------------------------------------------------------- the steps

def exec_cmd(db):
    for _ in range(SLICE):
        db.exec_cmd("SELECT 1")


def exec_cmd_bare(connection):
    for _ in range(SLICE):
        cursor = connection.cursor()
        cursor.execute("SELECT 1")
        cursor.fetchall()
        cursor.close()


def exec_language(db):
    for _ in range(SLICE):
        db.exec_language(QUERY, PARAMS)


def exec_language_bare(connection):
    for _ in range(SLICE):
        cursor = connection.cursor()
        cursor.execute(QUERY, PARAMS)
        cursor.fetchall()
        cursor.close()


def borrow_and_return(db):
    for _ in range(SLICE):
        db.connect_server()
        db.disconnect_server()


def borrow_and_return_bare(pool):
    for _ in range(SLICE):
        connection = pool.getconn()
        connection.autocommit = True
        pool.putconn(connection)


def per_call(entries):
    """Median nanoseconds per call of each entry."""
    return {name: seconds / SLICE * 1e9 for name, seconds in race(entries, SLICES).items()}


def report(title, times):
    """Our overhead over the rendition's, each the time per call less that of
    the bare calls."""
    ours, plain, bare = times["ours"], times["plain Python"], times["bare calls"]
    print(f"  per call: {ours:.0f} ns ours, {plain:.0f} ns plain Python, {bare:.0f} ns bare calls")
    compare(f"{title} overhead", (ours - bare) * 1e-9, (plain - bare) * 1e-9, "plain Python",
            goal=GOAL, unit="us")


def main():
    heading(f"own cost per call on stand-ins, {CALLS} calls, medians of {SLICES} slices")
    connection = StandInConnection()
    ours = qx_postgresql("localhost", 5432, "user", "password")
    plain = PlainConnection("localhost", 5432, "user", "password")
    ours.connection = plain.connection = connection

    report("exec_cmd", per_call([("ours", exec_cmd, ours), ("plain Python", exec_cmd, plain),
                                 ("bare calls", exec_cmd_bare, connection)]))
    report("exec_language", per_call([("ours", exec_language, ours),
                                      ("plain Python", exec_language, plain),
                                      ("bare calls", exec_language_bare, connection)]))

    pool = StandInPool()
    saved = qx_postgresql._connection_pool
    qx_postgresql._connection_pool = PlainConnection._connection_pool = pool
    try:
        pooled = qx_postgresql("localhost", 5432, "user", "password", use_pool=True)
        plain_pooled = PlainConnection("localhost", 5432, "user", "password", use_pool=True)
        report("borrow+return", per_call([("ours", borrow_and_return, pooled),
                                          ("plain Python", borrow_and_return, plain_pooled),
                                          ("bare calls", borrow_and_return_bare, pool)]))
    finally:
        qx_postgresql._connection_pool = saved
        PlainConnection._connection_pool = None


if __name__ == "__main__":
    main()
