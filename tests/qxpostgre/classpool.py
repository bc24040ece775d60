"""Shared pieces of the pool, database-selection and database tests: the
class-level state put back after each test, objects and pools on the test's
database, and standard output collected from every thread."""

import builtins
import threading
import time

import pytest
from psycopg2 import sql

from qxpostgre.qxpostgre import qx_postgresql

CLASS_STATE = ("_connection_pool", "_healthcheck_thread", "_healthcheck_running", "debug")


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
    """New objects for the test's database (connected unless told otherwise),
    disconnected afterwards."""
    made = []

    def make(connect=True, **kwargs):
        db = qx_postgresql(pg_host, pg_port, pg_user, pg_password, **kwargs)
        db._current_db = pg_database
        if connect:
            db.connect_server()
        made.append(db)
        return db

    yield make
    for db in made:
        db.debug = False
        db.disconnect_server()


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


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("condition not met in time")
        time.sleep(0.01)
