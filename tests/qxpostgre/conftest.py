"""PostgreSQL for the qxpostgre tests: one throw-away server per session (or
the server QX_PG_DSN names), and a fresh database for each test."""

import itertools

import pytest

import pgserver
from leakcheck import assert_no_block_growth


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
    """The block-count leak check: the driver is a release build."""
    return assert_no_block_growth
