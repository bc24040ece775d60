"""The class pool and exec_language against raw psycopg2.

- borrowing and returning: connect_server / disconnect_server in pool mode
  against SimpleConnectionPool.getconn / putconn (with the auto-commit flag
  set, as connect_server does), 10^5 rounds each;
- exec_language with parameters against a cursor's execute and fetchall,
  10^4 round trips each.

Starts a throw-away server (or uses the one QX_PG_DSN names). Each total is
run in slices that take turns with the peer's; printed are the median slice
times scaled to the total and the ratios, ours over raw psycopg2.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import psycopg2.pool  # noqa: E402

import pgserver  # noqa: E402
from benchreport import compare, heading, race  # noqa: E402
from qxpostgre.qxpostgre import qx_postgresql  # noqa: E402

BORROWS = int(os.environ.get("QX_BENCH_BORROWS", 100_000))
TRIPS = int(os.environ.get("QX_BENCH_TRIPS", 10_000))
SLICES = int(os.environ.get("QX_BENCH_SLICES", 20))
QUERY = "SELECT %s, %s, 'None'"


def borrow_ours(db):
    for _ in range(BORROWS // SLICES):
        db.connect_server()
        db.disconnect_server()


def borrow_raw(pool):
    for _ in range(BORROWS // SLICES):
        conn = pool.getconn()
        conn.autocommit = True
        pool.putconn(conn)


def exec_ours(db):
    for i in range(TRIPS // SLICES):
        db.exec_language(QUERY, (i, "x"))


def exec_raw(connection):
    for i in range(TRIPS // SLICES):
        cursor = connection.cursor()
        cursor.execute(QUERY, (i, "x"))
        cursor.fetchall()
        cursor.close()


def report(title, times, mine, peer, goal):
    heading(f"{title}, medians of {SLICES} slices")
    compare(mine, times[mine] * SLICES, times[peer] * SLICES, peer, goal=goal)


def main():
    server = pgserver.from_environment() or pgserver.start()
    login = {"host": server.host, "port": server.port, "user": server.user,
             "password": server.password}
    try:
        qx_postgresql.initialize_pool(**login, dbname="postgres")
        raw_pool = psycopg2.pool.SimpleConnectionPool(1, 10, **login, dbname="postgres")
        pooled = qx_postgresql(**login, use_pool=True)
        borrows = race([("connect_server/disconnect_server", borrow_ours, pooled),
                        ("getconn/putconn", borrow_raw, raw_pool)], SLICES)
        raw_pool.closeall()

        pooled.connect_server()
        # The same connection for both: one server process answers all.
        connection = pooled.connection
        trips = race([("exec_language", exec_ours, pooled), ("raw psycopg2", exec_raw, connection)],
                     SLICES)
        pooled.disconnect_server()
        qx_postgresql.close_pool()
    finally:
        server.stop()
    report(f"borrow and return from the class pool, {BORROWS} rounds", borrows,
           "connect_server/disconnect_server", "getconn/putconn", 1.5)
    report(f"exec_language with parameters, {TRIPS} round trips", trips,
           "exec_language", "raw psycopg2", 1.05)


if __name__ == "__main__":
    main()
