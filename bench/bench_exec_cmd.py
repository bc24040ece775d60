"""exec_cmd against raw psycopg2: 10^4 "SELECT 1" round trips each.

Starts a throw-away server (or uses the one QX_PG_DSN names) and prints the
median of a few runs of each and the ratio, ours over raw psycopg2.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import pgserver  # noqa: E402
from benchreport import compare, heading  # noqa: E402
from qxpostgre.qxpostgre import qx_postgresql  # noqa: E402

TRIPS = int(os.environ.get("QX_BENCH_TRIPS", 10_000))
REPEAT = int(os.environ.get("QX_BENCH_REPEAT", 5))


def raw(connection):
    for _ in range(TRIPS):
        cursor = connection.cursor()
        cursor.execute("SELECT 1")
        cursor.fetchall()
        cursor.close()


def ours(db):
    for _ in range(TRIPS):
        db.exec_cmd("SELECT 1")


def main():
    server = pgserver.from_environment() or pgserver.start()
    try:
        db = qx_postgresql(server.host, server.port, server.user, server.password)
        db.connect_server()
        # The same connection for both: one server process answers all.
        connection = db.connection
        # Interleaved, so that drifts of the machine hit both alike.
        samples = {"exec_cmd": [], "raw psycopg2": []}
        for _ in range(REPEAT):
            for name, fn, arg in [("exec_cmd", ours, db), ("raw psycopg2", raw, connection)]:
                start = time.perf_counter()
                fn(arg)
                samples[name].append(time.perf_counter() - start)
        db.disconnect_server()
    finally:
        server.stop()
    heading(f'exec_cmd, {TRIPS} "SELECT 1" round trips, median of {REPEAT}')
    compare("exec_cmd", statistics.median(samples["exec_cmd"]),
            statistics.median(samples["raw psycopg2"]), "raw psycopg2", goal=1.05)


if __name__ == "__main__":
    main()
