"""Making a connection object, connecting it directly or from the class pool,
its status probe, and every way it lets go of its connection."""

import gc
import sys
import types

import psycopg2
import psycopg2.pool
from psycopg2 import sql
import pytest

from colliders import Collider, fresh_value
from connections import database_of
from qxpostgre.qxpostgre import Commit_Status, Sql_Status, qx_postgresql


# -------------------------------------------------------------- construction

@pytest.mark.parametrize("port, stored", [(None, 5432), (0, 5432), (5433, 5433), ("6000", "6000")])
def test_constructor_sets_the_attributes_in_order(capsys, port, stored):
    db = qx_postgresql("h", port, "u", "p")
    assert vars(db) == {"host": "h", "port": stored, "user": "u", "password": "p",
                        "charset": "utf8", "connection": None, "debug": False,
                        "use_pool": False, "_using_pool_connection": False, "_current_db": None}
    assert list(vars(db)) == ["host", "port", "user", "password", "charset", "connection", "debug",
                              "use_pool", "_using_pool_connection", "_current_db"]
    assert capsys.readouterr().out == ""


def test_constructor_stores_values_unchecked():
    marker = object()
    db = qx_postgresql(host=marker, user=1, password=[], charset=None, debug="yes", use_pool=2)
    assert (db.host, db.user, db.password, db.charset, db.debug, db.use_pool) == (
        marker, 1, [], None, "yes", 2)
    assert db.connection is None and db._connection_pool is None


@pytest.mark.parametrize("kwargs", [
    {},
    {"host": "h", "user": "u", "password": "p"},          # no port: no object
    {"host": "", "port": 1, "user": "u", "password": "p"},
    {"host": "h", "port": 1, "user": None, "password": "p"},
    {"host": "h", "port": 1, "user": "u", "password": ""},
])
def test_getInstance_answers_none_without_all_four(kwargs):
    assert qx_postgresql.getInstance(**kwargs) is None


def test_getInstance_from_keywords():
    class Sub(qx_postgresql):
        pass

    db = Sub.getInstance(host="h", port=7, user="u", password="p", charset="latin1", debug=True)
    assert type(db) is Sub
    assert (db.host, db.port, db.user, db.password, db.charset, db.debug) == (
        "h", 7, "u", "p", "latin1", True)
    assert db.use_pool is False and db.connection is None


def test_getInstance_from_an_object_with_the_five_attributes(capsys):
    source = types.SimpleNamespace(host="h", port=0, user="u", password="p", encoding="LATIN1")
    db = qx_postgresql.getInstance(source, host="ignored", charset="ignored", debug=True)
    assert (db.host, db.port, db.user, db.password, db.charset, db.debug) == (
        "h", 5432, "u", "p", "LATIN1", True)
    assert db.use_pool is False and db.connection is None
    assert capsys.readouterr().out == ""
    with pytest.raises(AttributeError):
        qx_postgresql.getInstance(types.SimpleNamespace(host="h", port=1, user="u", password="p"))


@pytest.fixture
def getInstance_defaults():
    f = qx_postgresql.getInstance.__func__
    saved = f.__defaults__, f.__kwdefaults__
    yield f
    f.__defaults__, f.__kwdefaults__ = saved


def test_getInstance_binds_the_default_it_began_with(getInstance_defaults):
    # A keyword-only default's search meets a key whose __eq__ replaces the
    # positional defaults: a def binds the default it read first.
    f = getInstance_defaults
    source = types.SimpleNamespace(host="h", port=1, user="u", password="p", encoding="LATIN1")
    f.__defaults__ = (source,)
    del source
    kwdefaults = dict(f.__kwdefaults__)
    collider = Collider("host", lambda: setattr(f, "__defaults__", (fresh_value("new"),)))
    f.__kwdefaults__ = {collider: None, **kwdefaults}
    collider.armed = True
    db = qx_postgresql.getInstance(debug=True)
    assert (db.host, db.port, db.user, db.password, db.charset) == ("h", 1, "u", "p", "LATIN1")
    assert not collider.armed


def test_disconnect_calls_the_override_found_before_it_was_replaced():
    calls = []

    class Sub(qx_postgresql):
        def _safe_disconnect(self):
            calls.append("first")

    def replace():
        Sub._safe_disconnect = lambda self: calls.append("second")

    db = Sub("h", 1, "u", "p")
    db.disconnect_server()
    collider = Collider("_safe_disconnect", replace)
    vars(db)[collider] = None
    collider.armed = True
    db.disconnect_server()
    db.disconnect_server()
    assert calls == ["first", "first", "second"]
    del vars(db)[collider]


def test_getInstance_from_a_driver_connection(pg_server, pg_database):
    raw = pg_server.connect(pg_database)
    try:
        db = qx_postgresql.getInstance(raw)
    finally:
        raw.close()
    assert (db.host, db.port, db.user, db.password, db.charset) == (
        pg_server.host, pg_server.port, pg_server.user, pg_server.password, "UTF8")
    assert db.debug is False
    db.connect_server()   # the copied parameters work
    assert db.connect_status is Sql_Status.connected
    db.disconnect_server()


def test_set_connect_debug(capsys):
    db = qx_postgresql()
    assert db.set_connect_debug(True) is None
    assert capsys.readouterr().out == "已启用connect-debug\n"
    db.set_connect_debug(0)
    assert db.debug == 0 and capsys.readouterr().out == ""
    db.set_connect_debug("on")
    assert db.debug == "on" and capsys.readouterr().out == "已启用connect-debug\n"
    assert qx_postgresql.debug is False


# -------------------------------------------------------------- connecting

def test_direct_connection(make, capsys, pg_database):
    db = make(debug=True, connect=False)
    assert db.connect_server() is None
    assert capsys.readouterr().out == "创建新的直接数据库连接\n"
    assert db._using_pool_connection is False
    assert db.connection.autocommit is True
    assert database_of(db.connection) == pg_database
    params = db.connection.get_dsn_parameters()
    assert params["connect_timeout"] == "10"
    assert db.connection.encoding == "UTF8"


def test_manual_commit_and_charset(make):
    db = make(charset="LATIN1", connect=False)
    db.connect_server(Commit_Status.manual_commit)
    assert db.connection.autocommit is False
    assert db.connection.encoding == "LATIN1"


@pytest.mark.parametrize("current", [None, ""])
def test_no_database_named_connects_to_the_default(make, pg_user, pg_admin, current):
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT 1 FROM pg_database WHERE datname = %s", (pg_user,))
        # A server named by QX_PG_DSN may lack the database libpq defaults to.
        made = cursor.fetchone() is None
        if made:
            cursor.execute(sql.SQL("CREATE DATABASE {}").format(sql.Identifier(pg_user)))
    try:
        db = make(connect=False)
        db._current_db = current
        db.connect_server()
        assert "dbname" not in db.connection.dsn.split("=")[0]
        assert database_of(db.connection) == pg_user   # libpq's default: the user's name
        db.disconnect_server()
    finally:
        if made:
            with pg_admin.cursor() as cursor:
                cursor.execute(sql.SQL("DROP DATABASE {} WITH (FORCE)").format(
                    sql.Identifier(pg_user)))


def test_connecting_twice_leaves_the_first_connection_open(make):
    db = make(connect=False)
    db.connect_server()
    first = db.connection
    db.connect_server()
    assert db.connection is not first and first.closed == 0
    first.close()


def test_pool_path(make, class_pool, capsys):
    pool = class_pool(maxconn=2)
    db = make(use_pool=True, debug=True, connect=False)
    db.connect_server(Commit_Status.manual_commit)
    assert capsys.readouterr().out == "从连接池获取数据库连接\n"
    assert db._using_pool_connection is True
    assert db.connection in pool._used.values()
    assert db.connection.autocommit is False
    borrowed = db.connection
    db.disconnect_server()
    assert capsys.readouterr().out == "连接已归还到连接池\n"
    assert db.connection is None and db._using_pool_connection is False
    assert not pool._used and borrowed in pool._pool and not borrowed.closed


def test_use_pool_without_a_class_pool_connects_directly(make, capsys):
    db = make(use_pool=True, debug=True, connect=False)
    db.connect_server()
    assert capsys.readouterr().out == "创建新的直接数据库连接\n"
    assert db._using_pool_connection is False


def test_an_exhausted_pool_is_reported_and_raised(make, class_pool, capsys):
    class_pool(maxconn=1)
    first, second = make(use_pool=True, connect=False), make(use_pool=True, debug=True, connect=False)
    first.connect_server()
    with pytest.raises(psycopg2.pool.PoolError) as caught:
        second.connect_server()
    assert capsys.readouterr().out == f"PostgreSQL数据库连接失败: {caught.value}\n"
    assert second.connection is None and second._using_pool_connection is False


@pytest.mark.parametrize("debug", [True, False])
def test_a_refused_login_is_reported_and_raised(make, capsys, debug):
    db = make(debug=debug, connect=False)
    db.connect_server()
    previous = db.connection
    db.password = "wrong-" + db.password
    with pytest.raises(psycopg2.OperationalError) as caught:
        db.connect_server()
    out = capsys.readouterr().out
    assert out == (f"创建新的直接数据库连接\nPostgreSQL数据库连接失败: {caught.value}\n" if debug else "")
    assert "password authentication failed" in str(caught.value)
    assert db.password not in out
    # The object keeps what it had.
    assert db.connection is previous and db._using_pool_connection is False


def test_a_commit_status_without_value_fails_after_connecting(make, capsys):
    db = make(debug=True, connect=False)
    with pytest.raises(AttributeError):
        db.connect_server(None)
    assert capsys.readouterr().out == "创建新的直接数据库连接\n"
    assert db.connection is not None and not db.connection.closed


def test_only_the_objects_switch_gates_its_messages(make, capsys, monkeypatch):
    monkeypatch.setattr(qx_postgresql, "debug", True)
    db = make(connect=False)
    db.connect_server()
    db.disconnect_server()
    assert capsys.readouterr().out == ""


# -------------------------------------------------------------- status

def test_connect_status(make):
    db = make(connect=False)
    assert db.connect_status is Sql_Status.unconnected
    db.connect_server()
    assert db.connect_status is Sql_Status.connected
    db.connection.close()
    assert db.connect_status is Sql_Status.disconnected


def test_a_failed_transaction_reads_as_disconnected(make):
    db = make(connect=False)
    db.connect_server(Commit_Status.manual_commit)
    with pytest.raises(psycopg2.Error):
        db.connection.cursor().execute("SELECT no_such_column")
    assert db.connect_status is Sql_Status.disconnected
    db.connection.rollback()
    assert db.connect_status is Sql_Status.connected


def test_a_connection_whose_server_session_ended(make, pg_admin):
    db = make(connect=False)
    db.connect_server()
    pid = db.connection.get_backend_pid()
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT pg_terminate_backend(%s)", (pid,))
    assert db.connect_status is Sql_Status.disconnected
    db.disconnect_server()   # a dead connection is still closed cleanly
    assert db.connection is None or db.connection.closed


def test_connect_status_lets_other_errors_through():
    db = qx_postgresql()
    db.connection = object()
    with pytest.raises(AttributeError):
        db.connect_status


# -------------------------------------------------------------- disconnecting

def test_disconnect_direct(make, capsys):
    db = make(debug=True, connect=False)
    assert db.disconnect_server() is None
    assert capsys.readouterr().out == ""          # never connected
    db.connect_server()
    raw = db.connection
    capsys.readouterr()
    db.disconnect_server()
    assert capsys.readouterr().out == "直接连接已关闭\n"
    assert raw.closed and db.connection is None and db._using_pool_connection is False
    db.disconnect_server()
    assert capsys.readouterr().out == ""


def test_a_connection_closed_elsewhere_stays(make, capsys):
    db = make(debug=True, connect=False)
    db.connect_server()
    db.connection.close()
    capsys.readouterr()
    db._using_pool_connection = True
    db.disconnect_server()
    assert capsys.readouterr().out == ""
    assert db.connection is not None and db.connection.closed
    assert db._using_pool_connection is True
    assert db.connect_status is Sql_Status.disconnected


def test_borrowed_connection_without_a_pool_is_closed(make, capsys):
    db = make(debug=True, connect=False)
    db.connect_server()
    db._using_pool_connection = True      # its pool has gone meanwhile
    raw = db.connection
    capsys.readouterr()
    db.disconnect_server()
    assert capsys.readouterr().out == "直接连接已关闭\n"
    assert raw.closed and db.connection is None and db._using_pool_connection is False


def test_a_pool_refusing_the_connection(make, class_pool, capsys):
    class_pool(maxconn=2)
    db = make(debug=True, connect=False)
    db.connect_server()                   # direct, so the pool did not lend it
    db._using_pool_connection = True
    raw = db.connection
    capsys.readouterr()
    db.disconnect_server()
    out = capsys.readouterr().out
    assert out.startswith("关闭连接时发生错误: ") and "unkeyed" in out
    assert db.connection is None and db._using_pool_connection is False
    assert not raw.closed
    raw.close()


def test_an_error_before_closing_leaves_the_attributes(capsys):
    class Unreadable:
        @property
        def closed(self):
            raise RuntimeError("cannot tell")

    db = qx_postgresql(debug=True)
    db.connection = held = Unreadable()
    db._using_pool_connection = True
    db.disconnect_server()
    assert capsys.readouterr().out == "断开连接时发生错误: cannot tell\n"
    assert db.connection is held and db._using_pool_connection is True


def test_with_block(make, capsys):
    db = make(connect=False)
    with db as bound:
        assert bound is db
        assert db.connection is None      # entering does not connect
        db.connect_server()
        raw = db.connection
    assert raw.closed and db.connection is None
    db.connect_server()
    raw = db.connection
    with pytest.raises(ZeroDivisionError):
        with db:
            1 / 0
    assert raw.closed
    assert db.__exit__(None, None, None) is None


def test_destruction_closes_the_connection(make):
    db = make(connect=False)
    db.connect_server()
    raw = db.connection
    del db
    make.__closure__  # keep pytest's fixture reference out of the way
    gc.collect()
    assert not raw.closed   # the fixture still holds the object
    db = qx_postgresql(*(getattr(raw.info, k) for k in ("host", "port", "user", "password")))
    db._current_db = raw.info.dbname
    db.connect_server()
    raw = db.connection
    del db
    gc.collect()
    assert raw.closed


def test_subclass_overrides_are_used(make):
    calls = []

    class Tracing(qx_postgresql):
        def _safe_disconnect(self):
            calls.append("safe")
            super()._safe_disconnect()

    db = make(Tracing, connect=False)
    db.connect_server()
    db.disconnect_server()
    with db:
        pass
    db.__del__()
    assert calls == ["safe", "safe", "safe"]


def test_del_of_an_object_whose_construction_failed(capsys, monkeypatch):
    class Broken(qx_postgresql):
        def __init__(self):
            raise ValueError("no")

    hook_calls = []
    monkeypatch.setattr(sys, "unraisablehook", hook_calls.append)
    for class_switch, printed in [(False, ""), (True, "断开连接时发生错误: 'Broken' object has no attribute 'connection'\n")]:
        # Without an own switch the object reads the class-level one.
        monkeypatch.setattr(qx_postgresql, "debug", class_switch)
        try:
            Broken()
        except ValueError:
            pass
        gc.collect()
        assert capsys.readouterr().out == printed
    assert hook_calls == []


@pytest.mark.leak
def test_connect_and_disconnect_leak_nothing(make, class_pool, assert_no_leak):
    def cycle(db):
        db.connect_server()
        db.connect_status
        db.commit_status
        db.disconnect_server()

    # The driver's own caches take a few hundred new connections to settle.
    direct = make(connect=False)
    assert_no_leak(lambda: cycle(direct), repeat=100, warmup=100)
    class_pool(maxconn=2)
    pooled = make(use_pool=True, connect=False)
    assert_no_leak(lambda: cycle(pooled))


@pytest.mark.leak
def test_the_leak_check_sees_a_leak(assert_no_leak):
    kept = []
    with pytest.raises(pytest.fail.Exception, match="allocated blocks grew"):
        assert_no_leak(lambda: kept.append(object()), repeat=50)
