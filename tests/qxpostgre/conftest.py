"""PostgreSQL for the qxpostgre tests: one throw-away server per session (or
the server QX_PG_DSN names), and a fresh database for each test."""

import gc
import itertools
import sys

import pytest

import pgserver


@pytest.fixture(scope="session")
def pg_server():
    server = pgserver.from_environment() or pgserver.start()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def pg_host(pg_server):
    return pg_server.host


@pytest.fixture(scope="session")
def pg_port(pg_server):
    return pg_server.port


@pytest.fixture(scope="session")
def pg_user(pg_server):
    return pg_server.user


@pytest.fixture(scope="session")
def pg_password(pg_server):
    return pg_server.password


@pytest.fixture(scope="session")
def pg_admin(pg_server):
    """An auto-commit connection to the maintenance database "postgres"."""
    connection = pg_server.connect()
    connection.autocommit = True
    yield connection
    connection.close()


_numbers = itertools.count()


@pytest.fixture
def pg_database(pg_admin):
    """The name of a new, empty database, dropped after the test."""
    name = f"qx_test_{next(_numbers)}"
    with pg_admin.cursor() as cursor:
        cursor.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
        cursor.execute(f'CREATE DATABASE "{name}"')
    yield name
    with pg_admin.cursor() as cursor:
        cursor.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


@pytest.fixture
def pg_object(pg_server, pg_database):
    """A qx_postgresql object connected (auto-commit) to the test's database."""
    from qxpostgre.qxpostgre import qx_postgresql

    db = qx_postgresql(pg_server.host, pg_server.port, pg_server.user, pg_server.password)
    db._current_db = pg_database
    db.connect_server()
    yield db
    db.debug = False
    db.disconnect_server()


@pytest.fixture
def assert_no_leak():
    """Fails when calling fn keeps objects alive: the interpreter's count of
    allocated memory blocks grows with the number of calls in every round.

    The count of blocks, not sys.gettotalrefcount: psycopg2 is built against
    the release headers, so its reference counting never reaches that total
    and every call through the driver would look like a leak."""
    def check(fn, *, repeat=200, rounds=5, warmup=20, slack=None):
        slack = repeat // 4 if slack is None else slack
        for _ in range(warmup):
            fn()
        growth = []
        for _ in range(rounds):
            gc.collect()
            before = sys.getallocatedblocks()
            for _ in range(repeat):
                fn()
            gc.collect()
            growth.append(sys.getallocatedblocks() - before)
        assert min(growth) <= slack, f"allocated blocks grew by {growth} over {repeat} calls"

    return check
