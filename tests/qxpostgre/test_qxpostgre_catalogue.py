"""Catalogue listings and existence tests against the real server, each with
its own way of handling errors."""

import psycopg2
import psycopg2.errors
import psycopg2.extensions
import pytest
from connections import track_cursors


@pytest.fixture
def db(pg_object):
    for statement in ["CREATE TABLE users (id int)", "CREATE VIEW user_ids AS SELECT id FROM users",
                      "CREATE SCHEMA other", "CREATE TABLE other.things (x int)",
                      "CREATE VIEW other.user_ids AS SELECT 1 AS one"]:
        pg_object.exec_cmd(statement)
    return pg_object


@pytest.fixture
def aborted(db):
    """db inside a transaction that a failed statement has aborted."""
    db.connection.autocommit = False
    with pytest.raises(psycopg2.errors.UndefinedTable):
        db.connection.cursor().execute("SELECT * FROM nothing_here")
    yield db
    db.connection.rollback()
    db.connection.autocommit = True


def test_exists_db(db, pg_database):
    assert db.exists_db(pg_database) is True
    assert db.exists_db("postgres") is True
    assert db.exists_db("Postgres") is False
    assert db.exists_db("qx_no_such_database") is False
    assert db.exists_db("x'; DROP TABLE users; --") is False
    assert db.exists_table("users")


@pytest.mark.parametrize("method, name, schema, answer", [
    ("exists_table", "users", None, True),
    ("exists_table", "USERS", None, True),
    ("exists_table", "users", "Public", False),
    ("exists_table", "user_ids", None, True),  # views are listed as tables too
    ("exists_table", "things", None, False),
    ("exists_table", "Things", "other", True),
    ("exists_table", "x' OR '1'='1", None, False),
    ("exists_view", "user_ids", None, True),
    ("exists_view", "User_IDs", "other", True),
    ("exists_view", "users", None, False),
    ("exists_view", "user_ids", "nothing", False),
])
def test_exists_table_and_view(db, method, name, schema, answer):
    args = (name,) if schema is None else (name, schema)
    assert getattr(db, method)(*args) is answer


def test_listings(db, pg_database):
    databases = db.showDatabases()
    assert pg_database in databases and "postgres" in databases
    assert "template0" not in databases and "template1" not in databases
    assert all(type(name) is str for name in databases)
    assert sorted(db.showViews()) == ["user_ids", "user_ids"]  # one per schema
    assert sorted(db.showTables()) == ["user_ids", "users"]  # public only, views included


def test_empty_listings(pg_object):
    assert pg_object.showTables() == []
    assert pg_object.showViews() == []


@pytest.mark.parametrize("debug", [True, False])
def test_existence_tests_answer_false_on_database_errors(aborted, capsys, debug):
    aborted.debug = debug
    assert aborted.exists_table("users") is False
    assert aborted.exists_view("user_ids") is False
    with pytest.raises(psycopg2.errors.InFailedSqlTransaction) as caught:
        aborted.connection.cursor().execute("SELECT 1")
    expected = f"查询表是否存在时发生错误: {caught.value}\n查询视图是否存在时发生错误: {caught.value}\n"
    assert capsys.readouterr().out == (expected if debug else "")


@pytest.mark.parametrize("debug", [True, False])
@pytest.mark.parametrize("method, prefix", [
    ("showDatabases", "获取数据库列表失败: "),
    ("showViews", "获取视图列表失败: "),
    ("showTables", "查询表失败: "),
])
def test_listings_report_and_reraise(aborted, capsys, debug, method, prefix):
    aborted.debug = debug
    with pytest.raises(psycopg2.errors.InFailedSqlTransaction) as caught:
        getattr(aborted, method)()
    assert capsys.readouterr().out == (f"{prefix}{caught.value}\n" if debug else "")
    with pytest.raises(psycopg2.errors.InFailedSqlTransaction):
        aborted.exists_db("postgres")
    assert capsys.readouterr().out == ""


def test_without_a_connection(db, capsys):
    db.debug = True
    db.connection = None
    for call in [lambda: db.exists_db("x"), lambda: db.exists_table("x"),
                 lambda: db.exists_view("x"), db.showDatabases, db.showViews]:
        with pytest.raises(AttributeError):
            call()
    assert capsys.readouterr().out == ""
    with pytest.raises(AttributeError) as caught:
        db.showTables()
    assert capsys.readouterr().out == f"查询表失败: {caught.value}\n"


def test_closed_connection_propagates_from_the_existence_tests(db):
    db.connection.close()
    for method in ["exists_table", "exists_view"]:
        with pytest.raises(psycopg2.InterfaceError):
            getattr(db, method)("users")


def test_cursors_closed_except_after_a_failed_exists_db(db, pg_server, pg_database):
    cursors = track_cursors(db, pg_server, pg_database)
    db.exists_db("postgres")
    db.exists_table("users")
    db.exists_view("user_ids")
    db.showDatabases()
    db.showViews()
    db.showTables()
    assert [c.closed for c in cursors] == [True] * 6
    cursors.clear()
    db.connection.autocommit = False
    with pytest.raises(psycopg2.Error):
        db.connection.cursor().execute("SELECT * FROM nothing_here")
    cursors.clear()
    with pytest.raises(psycopg2.Error):
        db.exists_db("postgres")
    db.exists_table("users")
    for method in [db.showDatabases, db.showViews, db.showTables]:
        with pytest.raises(psycopg2.Error):
            method()
    assert [c.closed for c in cursors] == [False, True, True, True, True]
    db.connection.rollback()


def test_queries_stay_in_the_open_transaction(db):
    db.connection.autocommit = False
    db.exists_table("users")
    db.showTables()
    assert db.connection.info.transaction_status == psycopg2.extensions.TRANSACTION_STATUS_INTRANS
    db.connection.rollback()


@pytest.mark.leak
def test_no_leak(db, assert_no_leak):
    def catalogue():
        db.exists_db("postgres")
        db.exists_table("users")
        db.exists_view("user_ids", "other")
        db.showDatabases()
        db.showViews()
        db.showTables()

    assert_no_leak(catalogue, repeat=100, warmup=50)
