"""create_database, drop_table, drop_view and drop_database with its
maintenance connection on template1, hostile names included."""

import psycopg2
import psycopg2.extensions
import pytest
from psycopg2 import sql

from qxpostgre.qxpostgre import Commit_Status, qx_postgresql

HOSTILE = ['qx"; DROP DATABASE victim; --', "qx Upper.Case", "qx;semi", "qx it's", 'qx""']


def databases(pg_admin):
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT datname FROM pg_database")
        return {row[0] for row in cursor.fetchall()}


def admin_create(pg_admin, name):
    with pg_admin.cursor() as cursor:
        cursor.execute(sql.SQL("CREATE DATABASE {}").format(sql.Identifier(name)))


def tables(db):
    with db.connection.cursor() as cursor:
        cursor.execute("SELECT table_name FROM information_schema.tables "
                       "WHERE table_schema = 'public'")
        return {row[0] for row in cursor.fetchall()}


# ---------------------------------------------------------------- create_database

def test_create_database(make, dropped, pg_admin, pg_database, capsys):
    db = make(debug=True)
    db.commit_status = Commit_Status.manual_commit
    capsys.readouterr()
    name = pg_database.upper()                   # differs only in letter case
    dropped.append(name)
    assert db.create_database(name) is None
    assert capsys.readouterr().out == f"数据库 {name} 创建成功\n"
    assert {name, pg_database} <= databases(pg_admin)
    assert db.connection.autocommit is False     # back at its value on entry


def test_create_an_existing_database(make, pg_database, capsys):
    db = make(debug=True)
    capsys.readouterr()
    with pytest.raises(psycopg2.errors.DuplicateDatabase) as caught:
        db.create_database(pg_database)
    assert capsys.readouterr().out == f"创建数据库失败: {caught.value}\n"
    assert db.connection.autocommit is True


def test_create_inside_a_transaction_is_refused(make, dropped, pg_admin, pg_database):
    db = make()
    db.commit_status = Commit_Status.manual_commit
    db.exec_cmd("SELECT 1")                      # a transaction is open now
    dropped.append(pg_database + "_tx")
    with pytest.raises(psycopg2.ProgrammingError):
        db.create_database(pg_database + "_tx")
    assert pg_database + "_tx" not in databases(pg_admin)
    assert db.connection.autocommit is False


def test_create_without_a_connection(make, capsys):
    db = make(connect=False, debug=True)
    with pytest.raises(AttributeError):
        db.create_database("anything")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", HOSTILE)
def test_create_a_hostile_name(make, dropped, pg_admin, name):
    before = databases(pg_admin)
    dropped.append(name)
    make().create_database(name)
    assert databases(pg_admin) == before | {name}


# ---------------------------------------------------------------- drop_table and drop_view

@pytest.fixture
def db(pg_object):
    for statement in ["CREATE TABLE victim (x int)", "CREATE TABLE plain (x int)",
                      "CREATE VIEW plain_view AS SELECT x FROM plain"]:
        pg_object.exec_cmd(statement)
    return pg_object


@pytest.mark.parametrize("name", ['t"; DROP TABLE victim; --', "Upper.Case", "semi;colon",
                                  "it's", "UPPER", "public.plain"])
def test_drop_table_removes_only_the_named_table(db, name):
    db.exec_cmd(sql.SQL("CREATE TABLE {} (x int)").format(sql.Identifier(name)).as_string(
        db.connection))
    before = tables(db)
    assert name in before
    assert db.drop_table(name) is None
    assert tables(db) == before - {name}


@pytest.mark.parametrize("name", ['v"; DROP VIEW plain_view; --', "Upper.View", "v;v"])
def test_drop_view_removes_only_the_named_view(db, name):
    db.exec_cmd(sql.SQL("CREATE VIEW {} AS SELECT 1 AS one").format(
        sql.Identifier(name)).as_string(db.connection))
    before = tables(db)
    assert db.drop_view(name) is None
    assert tables(db) == before - {name}


def test_dropping_what_is_not_there(db, capsys):
    db.debug = True
    before = tables(db)
    assert db.drop_table("nothing_here") is None
    assert db.drop_view("nothing_here") is None
    assert db.drop_table("public.plain") is None   # one identifier with a dot
    assert db.drop_view("public.plain_view") is None
    assert tables(db) == before
    assert capsys.readouterr().out == ""


def test_drop_view_of_a_table_fails_through_exec_cmd(db, capsys):
    db.debug = True
    with pytest.raises(psycopg2.errors.WrongObjectType) as caught:
        db.drop_view("plain")
    assert capsys.readouterr().out == f"执行数据库命令发生错误: {caught.value}\n"
    assert "plain" in tables(db)


def test_drops_are_not_committed(db):
    db.commit_status = Commit_Status.manual_commit
    db.drop_view("plain_view")
    db.drop_table("plain")
    assert "plain" not in tables(db)
    db.rollback()
    assert {"plain", "plain_view"} <= tables(db)


def test_drops_need_a_connection(make):
    db = make(connect=False)
    for drop in (db.drop_table, db.drop_view):
        with pytest.raises(TypeError):
            drop("plain")


# ---------------------------------------------------------------- drop_database

def test_drop_database(make, pg_admin, dropped, pg_database, capsys):
    name = pg_database + "_gone"
    dropped.append(name)
    admin_create(pg_admin, name)
    other = psycopg2.connect(host=pg_admin.info.host, port=pg_admin.info.port,
                             user=pg_admin.info.user, password=pg_admin.info.password,
                             dbname=name)
    db = make(debug=True)
    capsys.readouterr()
    assert db.drop_database(name) is None
    assert capsys.readouterr().out == f"数据库 {name} 已成功删除\n直接连接已关闭\n"
    assert name not in databases(pg_admin)
    with pytest.raises(psycopg2.OperationalError):   # its session was ended
        other.cursor().execute("SELECT 1")
    assert db.connection is not None and not db.connection.closed


def test_drop_a_database_that_does_not_exist(make, capsys):
    db = make(debug=True)
    capsys.readouterr()
    db.drop_database("never_there")
    assert capsys.readouterr().out == "数据库 never_there 已成功删除\n直接连接已关闭\n"


def test_drop_the_objects_own_database(make, pg_admin, pg_database, capsys):
    db = make(debug=True)
    capsys.readouterr()
    db.drop_database(pg_database)
    assert capsys.readouterr().out == (f"直接连接已关闭\n数据库 {pg_database} 已成功删除\n"
                                       "直接连接已关闭\n")
    assert db.connection is None and db._current_db == pg_database
    assert pg_database not in databases(pg_admin)


@pytest.mark.parametrize("name", HOSTILE)
def test_drop_a_hostile_name(make, pg_admin, dropped, pg_database, name):
    dropped.append(name)
    admin_create(pg_admin, name)
    before = databases(pg_admin)
    make().drop_database(name)
    assert databases(pg_admin) == before - {name}


def test_a_refused_drop_releases_first(make, capsys):
    db = make(debug=True)
    capsys.readouterr()
    with pytest.raises(psycopg2.Error) as caught:
        db.drop_database("template1")            # the maintenance database itself
    assert capsys.readouterr().out == f"直接连接已关闭\n删除数据库失败: {caught.value}\n"


def test_a_failed_direct_connection(make, capsys):
    db = make(debug=True)
    db.password = "wrong"
    capsys.readouterr()
    with pytest.raises(psycopg2.OperationalError) as caught:
        db.drop_database("never_there")
    assert capsys.readouterr().out == f"删除数据库失败: {caught.value}\n"


# ---------------------------------------------------------------- drop_database on the pool

def test_a_borrowed_connection_elsewhere_goes_back_first(make, pool_on, pg_admin, pg_database,
                                                         dropped, capsys):
    pool = pool_on(pg_database)
    name = pg_database + "_gone"
    dropped.append(name)
    admin_create(pg_admin, name)
    db = make(use_pool=True, debug=True)
    capsys.readouterr()
    db.drop_database(name)
    assert capsys.readouterr().out == f"数据库 {name} 已成功删除\n直接连接已关闭\n"
    # Its place is free again: only the object's own connection is lent.
    assert list(pool._used.values()) == [db.connection]
    assert len(pool._pool) == 1 and not pool._pool[0].closed and not pool.closed
    assert qx_postgresql._connection_pool is pool


def test_the_pools_database_is_dropped_under_it(make, pool_on, pg_admin, pg_database, capsys):
    pool = pool_on(pg_database, minconn=2)
    db = make(use_pool=True, debug=True)
    capsys.readouterr()
    db.drop_database(pg_database)
    assert capsys.readouterr().out == (f"连接已归还到连接池\n数据库 {pg_database} 已成功删除\n"
                                       "直接连接已关闭\n")
    assert db.connection is None and not pool._used
    # The pool is neither told nor rebuilt; its sessions were ended.
    assert qx_postgresql._connection_pool is pool and len(pool._pool) == 2
    for conn in pool._pool:
        with pytest.raises(psycopg2.OperationalError):
            conn.cursor().execute("SELECT 1")


def test_a_borrowed_connection_on_template1_is_used(make, pool_on, pg_admin, pg_database,
                                                    dropped, capsys):
    name = pg_database + "_gone"
    dropped.append(name)
    admin_create(pg_admin, name)
    pool = pool_on("template1")
    try:
        db = make(connect=False, use_pool=True, debug=True)
        db.drop_database(name)
        assert capsys.readouterr().out == f"数据库 {name} 已成功删除\n连接已归还到连接池\n"
        assert name not in databases(pg_admin)
        assert not pool._used and len(pool._pool) == 1 and pool._pool[0].autocommit is True
    finally:
        qx_postgresql.close_pool()               # template1 must be free for CREATE DATABASE


def test_use_pool_without_a_pool_connects_directly(make, class_state, capsys):
    db = make(connect=False, use_pool=True, debug=True)
    db.drop_database("never_there")
    assert capsys.readouterr().out == "数据库 never_there 已成功删除\n直接连接已关闭\n"


def test_an_exhausted_pool(make, pool_on, pg_database, capsys):
    pool_on(pg_database, maxconn=1)
    db = make(use_pool=True, debug=True)         # holds the only connection
    capsys.readouterr()
    with pytest.raises(psycopg2.pool.PoolError) as caught:
        db.drop_database("never_there")
    assert capsys.readouterr().out == f"删除数据库失败: {caught.value}\n"


def test_the_direct_stand_in_fails_after_the_borrowed_went_back(make, pool_on, pg_database,
                                                                capsys):
    pool = pool_on(pg_database)
    db = make(connect=False, use_pool=True, debug=True)
    db.password = "wrong"                        # the pool still logs in with its own
    with pytest.raises(psycopg2.OperationalError) as caught:
        db.drop_database("never_there")
    assert capsys.readouterr().out == f"删除数据库失败: {caught.value}\n"
    # Released exactly once: back in the pool, nothing lent.
    assert not pool._used and len(pool._pool) == 1 and not pool._pool[0].closed
    conn = pool.getconn()
    pool.putconn(conn)


class InfoUnreadableOnce(psycopg2.extensions.connection):
    """A connection whose `info` fails at the next read after `fail` is set."""
    fail = False

    @property
    def info(self):
        if InfoUnreadableOnce.fail:
            InfoUnreadableOnce.fail = False
            raise psycopg2.InterfaceError("info unreadable")
        return super().info


def test_a_borrowed_connection_whose_database_cannot_be_read_goes_back(make, pool_on,
                                                                        pg_database, capsys):
    pool = pool_on(pg_database, connection_factory=InfoUnreadableOnce)
    db = make(connect=False, use_pool=True, debug=True)
    InfoUnreadableOnce.fail = True
    with pytest.raises(psycopg2.InterfaceError, match="info unreadable"):
        db.drop_database("never_there")
    assert capsys.readouterr().out == "连接已归还到连接池\n删除数据库失败: info unreadable\n"
    assert not pool._used and len(pool._pool) == 1 and not pool._pool[0].closed
