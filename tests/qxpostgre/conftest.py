"""PostgreSQL for the qxpostgre tests: one throw-away server per session (or
the server QX_PG_DSN names), a fresh database for each test, connection
objects and class pools on it, the class-level state put back after each
test, and standard output collected from every thread."""

import builtins
import itertools
import threading
import time

import psycopg2.pool
import pytest
from psycopg2 import sql

import pgserver
from leakcheck import assert_no_block_growth
from qxpostgre.qxpostgre import qx_postgresql

CLASS_STATE = ("_connection_pool", "_healthcheck_thread", "_healthcheck_running", "debug")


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


@pytest.fixture
def class_state():
    """qx_postgresql with no pool, no remembered parameters and no thread;
    after the test its thread is stopped, its pool closed and the class-level
    attributes are as before."""
    cls = qx_postgresql
    saved = {name: cls.__dict__[name] for name in CLASS_STATE}
    params = cls.__dict__.get("_connection_params", None)
    had_params = "_connection_params" in cls.__dict__
    if had_params:
        del cls._connection_params
    yield cls
    cls.debug = False
    cls.stop_healthcheckthread()
    cls.close_pool()
    if "_connection_params" in cls.__dict__:
        del cls._connection_params
    if had_params:
        cls._connection_params = params
    for name, value in saved.items():
        setattr(cls, name, value)


@pytest.fixture
def login(pg_host, pg_port, pg_user, pg_password):
    return {"host": pg_host, "port": pg_port, "user": pg_user, "password": pg_password}


@pytest.fixture
def pool_on(class_state, pg_host, pg_port, pg_user, pg_password, pg_database):
    """Builds the class pool, on the test's database unless told otherwise."""
    def build(dbname=None, **kwargs):
        class_state.initialize_pool(host=pg_host, port=pg_port, user=pg_user,
                                    password=pg_password, dbname=dbname or pg_database, **kwargs)
        return class_state._connection_pool
    return build


@pytest.fixture
def make(pg_host, pg_port, pg_user, pg_password, pg_database):
    """New objects (of `cls`, a subclass say) for the test's database, or the
    one named, connected unless told otherwise; disconnected afterwards.

    `debug` is the object's switch. When the fixture connects, it turns the
    switch on only afterwards, so that a test reads only the messages of its
    own calls; every other keyword goes to the constructor."""
    made = []

    def make(cls=qx_postgresql, *, connect=True, user=pg_user, password=pg_password,
             database=pg_database, debug=False, **kwargs):
        db = cls(pg_host, pg_port, user, password, debug=False if connect else debug, **kwargs)
        db._current_db = database
        made.append(db)
        if connect:
            db.connect_server()
            db.debug = debug
        return db

    yield make
    for db in made:
        db.debug = False
        db.disconnect_server()


@pytest.fixture
def class_pool(monkeypatch, pg_server, pg_database):
    """Installs a real pool as the class pool, bypassing initialize_pool: on
    the test's database unless another is named."""
    pools = []

    def install(database=None, maxconn=1, **kwargs):
        pool = psycopg2.pool.SimpleConnectionPool(
            1, maxconn, host=pg_server.host, port=pg_server.port, user=pg_server.user,
            password=pg_server.password, dbname=database or pg_database, **kwargs)
        monkeypatch.setattr(qx_postgresql, "_connection_pool", pool)
        pools.append(pool)
        return pool

    yield install
    for pool in pools:
        if not pool.closed:
            pool.closeall()


@pytest.fixture
def dropped(pg_admin):
    """Names of databases a test may leave behind; dropped afterwards."""
    names = []
    yield names
    with pg_admin.cursor() as cursor:
        for name in names:
            cursor.execute(sql.SQL("DROP DATABASE IF EXISTS {} WITH (FORCE)").format(
                sql.Identifier(name)))


class Output:
    """Catches what print() writes to standard output, with the thread that
    printed it; safe to read while other threads print. (pytest puts its own
    sys.stdout back between the phases of a test, so print itself is
    replaced.)"""

    def __init__(self, print_):
        self._print = print_
        self._lock = threading.Lock()
        self._writes = []

    def print(self, *values, sep=" ", end="\n", file=None, flush=False):
        if file is not None:
            return self._print(*values, sep=sep, end=end, file=file, flush=flush)
        text = (" " if sep is None else sep).join(map(str, values)) + ("\n" if end is None else end)
        with self._lock:
            self._writes.append((threading.current_thread(), text))

    @property
    def text(self):
        with self._lock:
            return "".join(text for _, text in self._writes)

    def lines(self, thread=None):
        with self._lock:
            text = "".join(t for who, t in self._writes if thread is None or who is thread)
        return text.splitlines()

    def count(self, line, thread=None):
        return self.lines(thread).count(line)

    def clear(self):
        with self._lock:
            self._writes.clear()

    def wait_for(self, line, count=1, timeout=20.0, startswith=False):
        """Waits until `line` has been printed `count` times (as a whole
        line, or as the start of one)."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.lines()
            seen = sum(1 for x in lines if (x.startswith(line) if startswith else x == line))
            if seen >= count:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"{line!r} printed {seen} of {count} times:\n{self.text}")
            time.sleep(0.01)


@pytest.fixture
def output(monkeypatch):
    out = Output(builtins.print)
    monkeypatch.setattr(builtins, "print", out.print)
    return out
