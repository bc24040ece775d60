"""Database selection: use_database, setup and the current_db property,
directly and on the class pool, with every message and failure."""

import types

import psycopg2
import psycopg2.extensions
import pytest

from connections import database_of
from qxpostgre.qxpostgre import Commit_Status, qx_postgresql

EMPTY = "Database name cannot be empty"


# ---------------------------------------------------------------- use_database

@pytest.mark.parametrize("name", ["", None])
def test_an_empty_name_changes_nothing(make, name):
    db = make()
    before = (db.connection, db._current_db)
    for switch in (db.use_database, lambda n: setattr(db, "current_db", n)):
        with pytest.raises(ValueError) as caught:
            switch(name)
        assert str(caught.value) == EMPTY
        assert (db.connection, db._current_db) == before


@pytest.mark.parametrize("suffix", ["_New", '"; DROP DATABASE postgres; --', ".a;b'c"])
def test_use_database_creates_a_missing_database(make, dropped, pg_database, pg_admin, capsys,
                                                 suffix):
    name = pg_database + suffix
    dropped.append(name)
    db = make()
    old = db.connection
    qx_postgresql.debug = True
    try:
        assert db.use_database(name) is None
    finally:
        qx_postgresql.debug = False
    assert capsys.readouterr().out == f"数据库 {name} 不存在，已创建\n"
    assert old.closed and db.connection is not old
    assert database_of(db.connection) == name and db._current_db == name
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT count(*) FROM pg_database WHERE datname IN ('postgres', %s)",
                       (pg_database,))
        assert cursor.fetchone() == (2,)


def test_a_switch_ends_in_auto_commit(make):
    db = make()
    db.commit_status = Commit_Status.manual_commit
    db.use_database("postgres")
    assert db.connection.autocommit is True


def test_a_missing_database_in_manual_commit_mode(make, capsys):
    # The existence test opens a transaction, inside which the driver
    # refuses to switch auto-commit on for the creation.
    db = make(debug=True)
    db.commit_status = Commit_Status.manual_commit
    capsys.readouterr()
    with pytest.raises(psycopg2.ProgrammingError) as caught:
        db.use_database("never_made_manual")
    assert capsys.readouterr().out == f"创建数据库失败: {caught.value}\n"


def test_use_database_on_an_existing_database_says_nothing(make, dropped, pg_admin, capsys):
    db = make()
    qx_postgresql.debug = True
    try:
        db.use_database("postgres")
    finally:
        qx_postgresql.debug = False
    assert capsys.readouterr().out == ""
    assert database_of(db.connection) == "postgres"


def test_setup(make, pg_database):
    db = make()
    db.setup("postgres")
    assert database_of(db.connection) == "postgres"
    assert db.connection.info.transaction_status == psycopg2.extensions.TRANSACTION_STATUS_IDLE
    db.setup(pg_database, is_start_transaction=True)
    assert database_of(db.connection) == pg_database
    assert db.connection.info.transaction_status == psycopg2.extensions.TRANSACTION_STATUS_INTRANS


def test_setup_stops_at_a_failed_switch(make):
    db = make()
    db.connection.close()
    with pytest.raises(psycopg2.InterfaceError):
        db.setup("postgres", True)
    assert db._current_db == "postgres"


# ---------------------------------------------------------------- the property

def test_the_getter_answers_the_remembered_name_when_direct(make, pg_database):
    db = make(connect=False)
    assert db.current_db == pg_database          # no connection
    db.connect_server()
    db._current_db = "elsewhere"                 # a direct object trusts its bookkeeping
    assert db.current_db == "elsewhere"
    db.connection.close()
    assert db.current_db == "elsewhere"


def test_the_getter_answers_the_pooled_connections_database(make, pool_on, pg_database):
    pool_on()
    db = make(use_pool=True)
    db._current_db = "elsewhere"
    assert db.current_db == pg_database


def test_a_getter_failure_answers_the_remembered_name(make, pool_on, capsys):
    pool_on()
    db = make(connect=False, use_pool=True, debug=True)
    db.connection = types.SimpleNamespace(closed=0)   # open, but no info to read
    assert db.current_db == db._current_db
    assert capsys.readouterr().out == \
        "获取当前数据库名失败: 'types.SimpleNamespace' object has no attribute 'info'\n"
    db.connection = None


def test_the_setter_switches(make, capsys):
    db = make()
    old = db.connection
    qx_postgresql.debug = True
    try:
        db.current_db = "postgres"
    finally:
        qx_postgresql.debug = False
    assert capsys.readouterr().out == "已切换到数据库: postgres\n"
    assert old.closed and database_of(db.connection) == "postgres"
    assert db._current_db == "postgres" and db.connection.autocommit is True


def test_the_setter_ignores_letter_case(make, pg_database, capsys):
    db = make()
    old = db.connection
    qx_postgresql.debug = True
    try:
        db.current_db = pg_database.upper()
    finally:
        qx_postgresql.debug = False
    assert capsys.readouterr().out == f"已经是数据库 {pg_database.upper()}，无需切换\n"
    assert db.connection is old and db._current_db == pg_database


def test_the_setter_never_creates(make, pg_database, pg_admin, capsys):
    db = make()
    old = db.connection
    qx_postgresql.debug = True
    try:
        with pytest.raises(ValueError) as caught:
            db.current_db = "missing_db"
    finally:
        qx_postgresql.debug = False
    assert str(caught.value) == "Database 'missing_db' does not exist"
    assert capsys.readouterr().out == ""
    assert db.connection is old and not old.closed and db._current_db == pg_database
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT 1 FROM pg_database WHERE datname = 'missing_db'")
        assert cursor.fetchone() is None


def test_the_setter_without_a_selected_database(make, pg_user, pg_database):
    db = make(connect=False)
    db._current_db = None
    db.connect_server()                          # libpq's default database
    assert db.current_db is None
    db.current_db = pg_user                      # no same-name test: it reconnects
    assert db._current_db == pg_user
    db.current_db = pg_database
    assert database_of(db.connection) == pg_database


# ---------------------------------------------------------------- the class pool

@pytest.mark.parametrize("switch", ["use_database", "setter"])
def test_a_switch_on_the_pool_rebuilds_it(make, pool_on, switch, pg_user, pg_password):
    old = pool_on(minconn=2, maxconn=3, connect_timeout=5, debug=True)
    db = make(use_pool=True, charset="LATIN1")
    other = make(use_pool=True)
    if switch == "use_database":
        db.use_database("postgres")
    else:
        db.current_db = "postgres"
    new = qx_postgresql._connection_pool
    assert old.closed and new is not old and db.connection in new._used.values()
    assert database_of(db.connection) == "postgres" and db.current_db == "postgres"
    assert list(qx_postgresql._connection_params.items()) == [
        ("minconn", 1), ("maxconn", 10), ("debug", True), ("host", db.host), ("port", db.port),
        ("user", pg_user), ("password", pg_password), ("dbname", "postgres"),
        ("client_encoding", "LATIN1")]
    assert qx_postgresql.debug is True           # the switch carries the current value
    # Another object of the pool lands on the new database when it reconnects.
    assert other.connection.closed
    other.connect_server()
    assert database_of(other.connection) == "postgres"


def test_an_object_off_the_pool_switches_alone(make, pool_on, pg_database):
    pool = pool_on()
    params = dict(qx_postgresql._connection_params)
    db = make()
    db.use_database("postgres")
    assert qx_postgresql._connection_pool is pool and not pool.closed
    assert qx_postgresql._connection_params == params


def test_use_pool_without_a_pool_switches_directly(make, class_state):
    db = make(use_pool=True)
    db.use_database("postgres")
    assert class_state._connection_pool is None and db._using_pool_connection is False
    assert database_of(db.connection) == "postgres"


# ---------------------------------------------------------------- failures

@pytest.fixture
def no_create_role(pg_admin, pg_server):
    """A login role without the right to create databases."""
    with pg_admin.cursor() as cursor:
        cursor.execute("DROP ROLE IF EXISTS qx_no_create")
        cursor.execute("CREATE ROLE qx_no_create LOGIN PASSWORD 'qx_no_create_pw'")
    yield "qx_no_create", "qx_no_create_pw"
    with pg_admin.cursor() as cursor:
        cursor.execute("DROP ROLE IF EXISTS qx_no_create")


@pytest.mark.parametrize("class_switch", [False, True])
def test_a_refused_creation(no_create_role, pg_host, pg_port, pg_database, capsys, class_switch):
    user, password = no_create_role
    db = qx_postgresql(pg_host, pg_port, user, password, debug=True)
    db._current_db = pg_database
    db.connect_server()
    capsys.readouterr()
    old = db.connection
    qx_postgresql.debug = class_switch
    try:
        with pytest.raises(psycopg2.errors.InsufficientPrivilege) as caught:
            db.use_database("never_made")
    finally:
        qx_postgresql.debug = False
    expected = f"创建数据库失败: {caught.value}\n"
    if class_switch:
        expected += f"切换数据库失败: {caught.value}\n"
    assert capsys.readouterr().out == expected
    assert db.connection is old and not old.closed and db._current_db == "never_made"
    db.disconnect_server()


def test_a_failed_existence_test(make, pg_database, capsys):
    db = make()
    db.connection.close()
    old = db.connection
    qx_postgresql.debug = True
    try:
        with pytest.raises(psycopg2.InterfaceError) as caught:
            db.use_database("postgres")
        assert db.connection is old and db._current_db == "postgres"
        db._current_db = pg_database
        # The getter answers the remembered name for a closed connection.
        with pytest.raises(psycopg2.InterfaceError):
            db.current_db = "postgres"
        assert db.connection is old and db._current_db == pg_database
    finally:
        qx_postgresql.debug = False
    assert capsys.readouterr().out == f"切换数据库失败: {caught.value}\n" * 2


def test_without_a_connection(make, pg_database, capsys):
    db = make(connect=False)
    qx_postgresql.debug = True
    try:
        with pytest.raises(AttributeError):
            db.use_database("postgres")
        assert db._current_db == "postgres"
        db._current_db = pg_database
        with pytest.raises(AttributeError):
            db.current_db = "postgres"
        assert db._current_db == pg_database
    finally:
        qx_postgresql.debug = False
    assert capsys.readouterr().out == ""


def test_a_failed_reconnection(make, capsys):
    db = make(debug=True)
    capsys.readouterr()
    db.password = "wrong"
    qx_postgresql.debug = True
    try:
        with pytest.raises(psycopg2.OperationalError) as caught:
            db.use_database("postgres")
    finally:
        qx_postgresql.debug = False
    out = capsys.readouterr().out
    assert out == (f"直接连接已关闭\nPostgreSQL数据库连接失败: {caught.value}\n"
                   f"切换数据库失败: {caught.value}\n")
    assert db.connection is None and db._current_db == "postgres"


def test_a_failed_pool_rebuild(make, pool_on, capsys):
    pool_on()
    db = make(use_pool=True)
    db.password = "wrong"                        # the rebuild uses the object's login
    qx_postgresql.debug = True
    try:
        with pytest.raises(psycopg2.OperationalError) as caught:
            db.current_db = "postgres"
    finally:
        qx_postgresql.debug = False
    lines = capsys.readouterr().out
    assert lines.endswith(f"连接池初始化失败: {caught.value}\n切换数据库失败: {caught.value}\n")
    assert db.connection is None and qx_postgresql._connection_pool is None
    assert qx_postgresql._connection_params["dbname"] == "postgres"
    assert qx_postgresql._connection_params["password"] == "wrong"


# ---------------------------------------------------------------- leaks

@pytest.mark.leak
def test_a_switch_leaks_nothing(make, pg_database, assert_no_leak):
    db = make()

    def cycle():
        db.use_database(pg_database)
        db.current_db = pg_database              # same name: no reconnection

    # Opening a connection keeps up to about one small object per call
    # inside the driver for a while; a leaked connection would be far more.
    assert_no_leak(cycle, repeat=40, rounds=5, warmup=100, slack=40)
