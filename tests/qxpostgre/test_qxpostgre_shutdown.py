"""A program that ends while daemon threads are inside the database layer:
exec_cmd waiting on the server, borrowers of the class pool, the health
check, a close of the class pool in progress. Every run exits with the
program's own status, by no signal and without hanging."""

import pytest

from program_endings import assert_every_ending_is_clean

pytestmark = pytest.mark.forced_unwind

# libpq connecting in a daemon thread while exit() runs OpenSSL's clean-up
# crashes inside libcrypto, with plain psycopg2 as much as with us (the
# health check rebuilds a closed pool, so it connects at any moment): the
# programs ask OpenSSL to leave that clean-up out, before libpq loads it.
COMMON = """
    import ctypes
    ctypes.CDLL("libcrypto.so.3").OPENSSL_init_crypto(ctypes.c_uint64(0x00080000), None)
    import psycopg2
    from qxpostgre.qxpostgre import qx_postgresql
    LOGIN = dict(host={host!r}, port={port!r}, user={user!r}, password={password!r})
    DATABASE = {database!r}
    def in_daemons(work, count):
        for i in range(count):
            threading.Thread(target=work, args=(i,), daemon=True).start()
    def borrow(i):
        db = qx_postgresql(**LOGIN, use_pool=True)
        while True:
            try:
                db.connect_server()
                db.exec_cmd("select pg_sleep(0.002)")
            except (psycopg2.Error, AttributeError):
                pass              # the pool was closed or rebuilt under us
            finally:
                db.disconnect_server()
    def pooled(check=0.05):
        qx_postgresql.initialize_pool(minconn=1, maxconn=8, dbname=DATABASE, **LOGIN)
        qx_postgresql.start_healthcheckthread(check)
"""

WORKLOADS = {
    "exec_cmd waiting on the server": """
        def query(i):
            db = qx_postgresql(**LOGIN)
            db._current_db = DATABASE
            db.connect_server()
            while True:
                db.exec_cmd("select pg_sleep(0.01)")
        in_daemons(query, 2)
    """,
    "borrowers of the class pool": """
        pooled()
        in_daemons(borrow, 8)
    """,
    "the health check alone": """
        pooled(0.01)
    """,
    "borrowers while the pool is closed": """
        pooled()
        in_daemons(borrow, 8)
        time.sleep(random.uniform(0.02, 0.1))
        qx_postgresql.close_pool()
    """,
    "a close of the pool in progress": """
        pooled()
        in_daemons(borrow, 4)
        def close(i):
            while True:
                time.sleep(0.01)
                qx_postgresql.close_pool()
                qx_postgresql.initialize_pool(minconn=1, maxconn=8, dbname=DATABASE, **LOGIN)
        in_daemons(close, 1)
    """,
}


@pytest.fixture
def login_code(pg_server, pg_database):
    return COMMON.format(host=pg_server.host, port=pg_server.port, user=pg_server.user,
                         password=pg_server.password, database=pg_database)


@pytest.mark.parametrize("workload", WORKLOADS.values(), ids=WORKLOADS.keys())
def test_the_program_ends_cleanly(login_code, workload):
    assert_every_ending_is_clean(login_code, workload, runs=24)
