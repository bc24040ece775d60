"""exec_cmd against raw psycopg2: 10^4 "SELECT 1" round trips each.

Starts a throw-away server (or uses the one QX_PG_DSN names). The total is run
in slices that take turns with the peer's; printed are the median slice times
scaled to the total and the ratio, ours over raw psycopg2.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import pgserver  # noqa: E402
from benchreport import compare, heading, race  # noqa: E402
from qxpostgre.qxpostgre import qx_postgresql  # noqa: E402

TRIPS = int(os.environ.get("QX_BENCH_TRIPS", 10_000))
SLICES = int(os.environ.get("QX_BENCH_SLICES", 20))


def raw(connection):
    for _ in range(TRIPS // SLICES):
        cursor = connection.cursor()
        cursor.execute("SELECT 1")
        cursor.fetchall()
        cursor.close()


def ours(db):
    for _ in range(TRIPS // SLICES):
        db.exec_cmd("SELECT 1")


def main():
    server = pgserver.from_environment() or pgserver.start()
    try:
        db = qx_postgresql(server.host, server.port, server.user, server.password)
        db.connect_server()
        # The same connection for both: one server process answers all.
        connection = db.connection
        times = race([("exec_cmd", ours, db), ("raw psycopg2", raw, connection)], SLICES)
        db.disconnect_server()
    finally:
        server.stop()
    heading(f'exec_cmd, {TRIPS} "SELECT 1" round trips, medians of {SLICES} slices')
    compare("exec_cmd", times["exec_cmd"] * SLICES, times["raw psycopg2"] * SLICES,
            "raw psycopg2", goal=1.05)


if __name__ == "__main__":
    main()
