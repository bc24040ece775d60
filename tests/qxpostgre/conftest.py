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


def _server_attribute(attribute):
    @pytest.fixture(scope="session", name="pg_" + attribute)
    def fixture(pg_server):
        return getattr(pg_server, attribute)

    return fixture


pg_host, pg_port, pg_user, pg_password = map(_server_attribute,
                                             ["host", "port", "user", "password"])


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
    allocated memory blocks grows by more than `slack` in each of `rounds`
    rounds of `repeat` calls (at least eight rounds; it passes at the first
    round that stays within `slack`, since a leak shows in every round while
    the driver's caches settle after a while).

    The count of blocks, not sys.gettotalrefcount: psycopg2 is built against
    the release headers, so its reference counting never reaches that total
    and every call through the driver would look like a leak."""
    def check(fn, *, repeat=200, rounds=8, warmup=20, slack=None):
        if not hasattr(sys, "gettotalrefcount"):
            pytest.skip("leak checks run on the debug interpreter (python3-dbg)")
        slack = repeat // 2 if slack is None else slack
        for _ in range(warmup):
            fn()
        growth = []
        for _ in range(max(rounds, 8)):
            gc.collect()
            before = sys.getallocatedblocks()
            for _ in range(repeat):
                fn()
            gc.collect()
            growth.append(sys.getallocatedblocks() - before)
            if growth[-1] <= slack:
                return
        pytest.fail(f"allocated blocks grew by {growth} over {repeat} calls each")

    return check
