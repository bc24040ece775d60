"""Role administration against the throw-away server: password hashes and
resets, the three account profiles, forced removal of an account from every
database, and the listing of accounts with their privileges."""

import contextlib
import itertools
import secrets
import threading
import time

import psycopg2
import psycopg2.errors
import psycopg2.extensions
import psycopg2.pool
import pytest
from psycopg2 import sql

from connections import database_of
from qxpostgre.qxpostgre import Commit_Status, qx_postgresql

_numbers = itertools.count()

# Names that would end a statement or fold case if they were not quoted.
HOSTILE = ['Qx"; DROP ROLE qx_victim; --', "qx'; DROP ROLE qx_victim; --", "QxUpper;x"]


def unique(prefix="qx_acc"):
    return f"{prefix}_{next(_numbers)}"


def rows(connection, query, params=None):
    with connection.cursor() as cursor:
        cursor.execute(query, params)
        return cursor.fetchall()


def role_exists(pg_admin, name):
    return bool(rows(pg_admin, "SELECT 1 FROM pg_roles WHERE rolname = %s", (name,)))


def hash_of(pg_admin, name):
    found = rows(pg_admin, "SELECT rolpassword FROM pg_authid WHERE rolname = %s", (name,))
    return found[0][0] if found else None


def output_lines(capsys):
    """The printed lines; an error's text may end in a line break of its own."""
    return [line for line in capsys.readouterr().out.splitlines() if line]


@pytest.fixture
def roles(pg_server, pg_admin):
    """Makes roles; whatever is left of them goes after the test."""
    made = []

    def make(name=None, password="pw-1", options="LOGIN"):
        name = name or unique()
        statement = sql.SQL("CREATE ROLE {} " + options).format(sql.Identifier(name))
        if password is not None:
            # The verifier, so that the server's log never holds the password.
            verifier = psycopg2.extensions.encrypt_password(password, name, scope=pg_admin)
            statement += sql.SQL(" PASSWORD {}").format(sql.Literal(verifier))
        with pg_admin.cursor() as cursor:
            cursor.execute(statement)
        made.append(name)
        return name

    make.adopt = made.append
    yield make
    left = [name for name in made if role_exists(pg_admin, name)]
    if not left:
        return
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                       " WHERE usename = ANY(%s)", (left,))
        cursor.execute("UPDATE pg_database SET datallowconn = true WHERE NOT datistemplate")
    for (db_name,) in rows(pg_admin, "SELECT datname FROM pg_database WHERE NOT datistemplate"):
        connection = pg_server.connect(db_name)
        connection.autocommit = True
        with connection, connection.cursor() as cursor:
            for name in left:
                cursor.execute(sql.SQL("DROP OWNED BY {} CASCADE").format(sql.Identifier(name)))
        connection.close()
    with pg_admin.cursor() as cursor:
        for name in left:
            cursor.execute(sql.SQL("DROP ROLE {}").format(sql.Identifier(name)))


@pytest.fixture
def databases(roles, pg_admin):
    """Makes databases, dropped after the test (before its roles)."""
    made = []

    def make():
        name = unique("qx_acc_db")
        with pg_admin.cursor() as cursor:
            cursor.execute(sql.SQL("CREATE DATABASE {}").format(sql.Identifier(name)))
        made.append(name)
        return name

    make.adopt = made.append
    yield make
    with pg_admin.cursor() as cursor:
        for name in made:
            cursor.execute(sql.SQL("DROP DATABASE IF EXISTS {} WITH (FORCE)").format(
                sql.Identifier(name)))


@pytest.fixture
def connect_as(pg_host, pg_port, pg_database):
    opened = []

    def connect(user, password, database=pg_database):
        connection = psycopg2.connect(host=pg_host, port=pg_port, user=user, password=password,
                                      dbname=database)
        connection.autocommit = True
        opened.append(connection)
        return connection

    yield connect
    for connection in opened:
        connection.close()


@pytest.fixture
def in_database(pg_server):
    """Runs statements as the superuser on a given database."""
    def run(database, *statements):
        connection = pg_server.connect(database)
        connection.autocommit = True
        try:
            with connection.cursor() as cursor:
                for statement in statements:
                    cursor.execute(statement)
        finally:
            connection.close()

    return run


# -------------------------------------------------------------- password hashes

@pytest.mark.parametrize("name", ["", None])
def test_hash_lookup_without_a_name(make, capsys, name):
    db = make(connect=False, debug=True)   # nothing is sent: no connection needed
    with pytest.raises(ValueError, match="^角色名不能为空$"):
        db.getEncryAccountPassword(name)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("options", ["LOGIN", "NOLOGIN"])
def test_hash_of_a_role(make, roles, pg_admin, options):
    # A login role is answered from pg_shadow, one without login from pg_authid.
    name = roles(options=options)
    answer = make().getEncryAccountPassword(name)
    assert answer == hash_of(pg_admin, name) and answer.startswith("SCRAM-SHA-256$")


@pytest.mark.parametrize("options", ["LOGIN", "NOLOGIN"])
def test_hash_of_a_role_without_password(make, roles, capsys, options):
    name = roles(password=None, options=options)
    db = make(debug=True)
    with pytest.raises(ValueError) as caught:
        db.getEncryAccountPassword(name)
    assert str(caught.value) == f"角色 '{name}' 没有设置密码"
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", ["qx_nobody", "QX_ACC_0", *HOSTILE])
def test_hash_of_a_missing_role(make, roles, pg_admin, name):
    victim = roles("qx_victim")
    lower = roles("qx_acc_0") if name == "QX_ACC_0" else None
    with pytest.raises(ValueError) as caught:
        make().getEncryAccountPassword(name)
    assert str(caught.value) == f"角色 '{name}' 不存在"
    assert role_exists(pg_admin, victim) and (lower is None or role_exists(pg_admin, lower))


@pytest.mark.parametrize("mode, error", [
    (Commit_Status.auto_commit, psycopg2.errors.InsufficientPrivilege),
    # The refused first query has failed the transaction for the second.
    (Commit_Status.manual_commit, psycopg2.errors.InFailedSqlTransaction),
])
def test_hash_lookup_without_the_right_to_read_it(make, roles, capsys, mode, error):
    # pg_shadow is refused quietly, then pg_authid is refused and reported.
    name = roles(password="pw-plain")
    db = make(user=name, password="pw-plain")
    db.commit_status = mode
    db.debug = True
    with pytest.raises(error) as caught:
        db.getEncryAccountPassword(name)
    assert capsys.readouterr().out == f"查询角色密码失败: {caught.value}\n"


def test_hash_lookup_on_a_closed_connection(make, capsys):
    db = make(debug=True)
    db.connection.close()
    with pytest.raises(psycopg2.InterfaceError) as caught:
        db.getEncryAccountPassword("postgres")
    assert capsys.readouterr().out == f"查询角色密码失败: {caught.value}\n"
    with pytest.raises(AttributeError):
        make(connect=False).getEncryAccountPassword("postgres")


# -------------------------------------------------------------- password reset

@pytest.mark.parametrize("new_password", ["", None])
def test_reset_without_a_new_password(make, capsys, new_password):
    db = make(debug=True)
    connection = db.connection
    with pytest.raises(ValueError, match="^新密码不能为空$"):
        db.resetPassword(new_password, "anyone")
    assert db.connection is connection and capsys.readouterr().out == ""


def test_reset_of_another_role(make, roles, connect_as, pg_database, pg_password, capsys):
    name = roles(password="old-pw")
    db = make(debug=True)
    assert db.resetPassword("new-pw", name) is None
    assert f"用户 {name} 的密码已更新" in output_lines(capsys)
    connect_as(name, "new-pw")
    with pytest.raises(psycopg2.OperationalError):
        connect_as(name, "old-pw")
    # The object's own password stays; it is back on its database.
    assert db.password == pg_password
    assert db._current_db == pg_database and database_of(db.connection) == pg_database


@pytest.mark.parametrize("username", ["", None])
def test_reset_of_the_objects_own_role(make, roles, connect_as, pg_database, capsys, username):
    name = roles(password="mine-1")
    db = make(user=name, password="mine-1", debug=True)
    db.resetPassword("mine-2", username)
    out = output_lines(capsys)
    assert f"用户 {name} 的密码已更新" in out and "已使用新密码重新连接数据库" in out
    assert db.password == "mine-2"
    assert database_of(db.connection) == pg_database
    connect_as(name, "mine-2")


def test_reset_without_a_database_stays_on_postgres(make, roles):
    name = roles()
    db = make(database=None)
    db.resetPassword("other-pw", name)
    assert db._current_db == "postgres" and database_of(db.connection) == "postgres"


def test_reset_of_a_missing_role(make, pg_database, capsys):
    db = make(debug=True)
    with pytest.raises(psycopg2.errors.UndefinedObject) as caught:
        db.resetPassword("x-pw", "qx_nobody")
    assert f"重置密码失败: {caught.value}\n" in capsys.readouterr().out
    assert db._current_db == pg_database and database_of(db.connection) == pg_database


@pytest.mark.parametrize("name", HOSTILE)
def test_reset_touches_only_the_named_role(make, roles, pg_admin, name):
    victim = roles("qx_victim")
    lower = roles(name.lower()) if name != name.lower() else None
    target = roles(name)
    before = {role: hash_of(pg_admin, role) for role in (victim, lower, target) if role}
    make().resetPassword("changed-pw", name)
    assert hash_of(pg_admin, victim) == before[victim]
    assert lower is None or hash_of(pg_admin, lower) == before[lower]
    assert hash_of(pg_admin, target) != before[target]


def test_reset_with_the_old_password_required(make, roles, connect_as, pg_admin):
    name = roles(password="old-pw")
    db = make()
    before = hash_of(pg_admin, name)
    connection = db.connection
    for old, message in [(None, "^旧密码不能为空$"), ("", "^旧密码不能为空$"),
                         ("wrong-pw", "^旧密码验证失败，密码未修改$")]:
        with pytest.raises(ValueError, match=message):
            db.resetPassword("new-pw", name, True, old)
        assert hash_of(pg_admin, name) == before
        assert db.connection is connection   # not even switched to "postgres"
    db.resetPassword("new-pw", name, require_old_password=True, old_password="old-pw")
    connect_as(name, "new-pw")
    # Not required: the old password is not looked at.
    db.resetPassword("third-pw", name, False, "wrong-pw")
    connect_as(name, "third-pw")


# -------------------------------------------------------------- account creation

CREATORS = ["createAdminAccount", "createOnlyReadAccount", "createDefaultAccount"]


@pytest.mark.parametrize("method", CREATORS)
@pytest.mark.parametrize("username, password", [("", "pw"), (None, "pw"), ("qx_new", ""),
                                                ("qx_new", None)])
def test_creation_without_name_or_password(make, pg_admin, capsys, method, username, password):
    db = make(connect=False, debug=True)   # nothing is sent: no connection needed
    assert getattr(db, method)(username, password) is False
    assert output_lines(capsys) == ["用户名和密码不能为空"]
    assert not role_exists(pg_admin, "qx_new")


@pytest.fixture
def filled(in_database, pg_database):
    """The test's database with a table and a sequence owned by the superuser."""
    in_database(pg_database, "CREATE TABLE items (id serial PRIMARY KEY, name text)",
                "INSERT INTO items (name) VALUES ('a'), ('b')")
    return pg_database


def test_read_only_account(make, roles, connect_as, filled, in_database, capsys):
    name = unique("QxRead")
    roles.adopt(name)
    db = make(debug=True)
    assert db.createOnlyReadAccount(name, "read-pw") is True
    assert output_lines(capsys)[-1] == f"已创建只读账户 {name}"
    in_database(filled, "CREATE TABLE later (x int)", "INSERT INTO later VALUES (1)")
    reader = connect_as(name, "read-pw")
    assert rows(reader, "SELECT name FROM items ORDER BY id") == [("a",), ("b",)]
    assert rows(reader, "SELECT x FROM later") == [(1,)]   # default privileges
    with pytest.raises(psycopg2.errors.InsufficientPrivilege):
        rows(reader, "INSERT INTO items (name) VALUES ('c')")
    # The name kept its capitals: the lower-case spelling is another role.
    with pytest.raises(psycopg2.OperationalError):
        connect_as(name.lower(), "read-pw")


def test_default_account(make, roles, connect_as, filled, in_database, capsys):
    name = unique()
    roles.adopt(name)
    db = make(debug=True)
    assert db.createDefaultAccount(name, "rw-pw") is True
    assert output_lines(capsys)[-1] == f"已创建默认权限账户 {name}"
    in_database(filled, "CREATE TABLE later (id serial, x int)")
    writer = connect_as(name, "rw-pw")
    with writer.cursor() as cursor:
        cursor.execute("INSERT INTO items (name) VALUES ('c')")   # uses the sequence
        cursor.execute("UPDATE items SET name = 'z' WHERE name = 'a'")
        cursor.execute("DELETE FROM items WHERE name = 'b'")
        cursor.execute("INSERT INTO later (x) VALUES (5)")
        cursor.execute("SELECT name FROM items ORDER BY id")
        assert cursor.fetchall() == [("z",), ("c",)]
        with pytest.raises(psycopg2.errors.InsufficientPrivilege):
            cursor.execute("CREATE TABLE mine (x int)")


def test_admin_account_returns_to_the_selected_database(make, roles, pg_admin, pg_database,
                                                        capsys):
    name = unique()
    roles.adopt(name)
    db = make(debug=True)
    assert db.createAdminAccount(name, "admin-pw") is True
    assert f"已创建管理员账户 {name}" in output_lines(capsys)
    assert rows(pg_admin, "SELECT rolsuper, rolcanlogin FROM pg_roles WHERE rolname = %s",
                (name,)) == [(True, True)]
    assert db._current_db == pg_database and database_of(db.connection) == pg_database


def test_admin_account_without_a_database_ends_on_postgres(make, roles):
    name = unique()
    roles.adopt(name)
    db = make(database=None)
    assert db.createAdminAccount(name, "admin-pw") is True
    assert db._current_db == "postgres" and database_of(db.connection) == "postgres"


@pytest.mark.parametrize("method", CREATORS)
def test_creating_an_existing_role_answers_false(make, roles, pg_admin, capsys, method):
    name = roles(password="first-pw")
    before = hash_of(pg_admin, name)
    db = make(debug=True)
    assert getattr(db, method)(name, "second-pw") is False
    out = output_lines(capsys)
    failure = {"createAdminAccount": "创建管理员账户失败: ",
               "createOnlyReadAccount": "创建只读账户失败: ",
               "createDefaultAccount": "创建默认权限账户失败: "}[method]
    assert any(line.startswith("执行数据库命令发生错误:") for line in out)
    assert any(line.startswith(failure) and "already exists" in line for line in out)
    assert hash_of(pg_admin, name) == before
    assert rows(pg_admin, "SELECT rolsuper FROM pg_roles WHERE rolname = %s", (name,)) == [(False,)]


@pytest.mark.parametrize("method", CREATORS[1:])
def test_profiles_need_a_selected_database(make, pg_admin, capsys, method):
    db = make(database=None, debug=True)
    with pytest.raises(RuntimeError, match="^当前未选择数据库$"):
        getattr(db, method)("qx_new", "pw")
    assert capsys.readouterr().out == "" and not role_exists(pg_admin, "qx_new")


def test_default_account_in_manual_commit_mode(make, roles, pg_admin):
    name = unique()
    roles.adopt(name)
    db = make()
    db.commit_status = Commit_Status.manual_commit
    assert db.createDefaultAccount(name, "rw-pw") is True
    assert not role_exists(pg_admin, name)
    db.connection.commit()
    assert role_exists(pg_admin, name)


@pytest.mark.parametrize("method", CREATORS)
@pytest.mark.parametrize("name", HOSTILE)
def test_creation_with_hostile_names(make, roles, pg_admin, filled, method, name):
    victim = roles("qx_victim")
    roles.adopt(name)
    assert getattr(make(), method)(name, "it's; a \"password\"") is True
    assert role_exists(pg_admin, name) and role_exists(pg_admin, victim)
    assert not role_exists(pg_admin, name.lower()) or name == name.lower()
    assert rows(pg_admin, "SELECT count(*) FROM pg_roles WHERE rolname ILIKE 'qx%;%'") == [(1,)]


# -------------------------------------------------------------- forced removal

@pytest.mark.parametrize("name", ["", None])
def test_removal_without_a_name(make, capsys, name):
    db = make(connect=False, debug=True)
    db.port = 1   # any connection attempt would fail and be reported
    assert db.deleteAccountAnyWay(name) is False
    assert output_lines(capsys) == ["用户名不能为空"]


def test_removal_of_the_objects_own_login_is_refused(make, roles, pg_admin, in_database, capsys,
                                                     pg_database):
    name = roles(password="own-pw")
    in_database(pg_database, f'GRANT CREATE ON SCHEMA public TO "{name}"')
    owner = make(user=name, password="own-pw")
    owner.exec_cmd("CREATE TABLE owned (x int)")
    db = make(user=name, password="own-pw", connect=False, debug=True)
    db.port = 1   # any connection attempt would fail and be reported
    assert db.deleteAccountAnyWay(name) is False
    assert output_lines(capsys) == [f"不能删除当前登录的账户 {name}"]
    assert role_exists(pg_admin, name)
    assert owner.exec_cmd("SELECT count(*) FROM owned") == [(0,)]


def test_removal_of_a_logged_in_owner_in_two_databases(make, roles, databases, connect_as,
                                                       in_database, pg_admin, pg_user,
                                                       pg_database, capsys):
    name = roles(password="gone-pw")
    other = databases()
    for database in (pg_database, other):
        in_database(database, f'GRANT CREATE ON SCHEMA public TO "{name}"',
                    "CREATE TABLE shared (x int)", f'GRANT SELECT ON shared TO "{name}"')
        with connect_as(name, "gone-pw", database).cursor() as cursor:
            cursor.execute("CREATE TABLE owned (x int)")
            cursor.execute("INSERT INTO owned VALUES (1)")
    session = connect_as(name, "gone-pw", other)

    db = make(debug=True)
    assert db.deleteAccountAnyWay(name) is True
    out = output_lines(capsys)
    for database in (pg_database, other, "postgres"):
        assert f"数据库 {database} 中的账户 {name} 相关对象已成功删除" in out
    assert f"账户 {name} 已成功从系统中删除" in out
    assert not any("出错" in line or "失败" in line for line in out)

    assert not role_exists(pg_admin, name)
    with pytest.raises(psycopg2.OperationalError):
        rows(session, "SELECT 1")
    for database in (pg_database, other):
        connection = make(database=database).connection
        # Its tables passed to the object's login role, data and all.
        assert rows(connection, "SELECT tableowner FROM pg_tables WHERE tablename = 'owned'") \
            == [(pg_user,)]
        assert rows(connection, "SELECT x FROM owned") == [(1,)]
    # The object was reconnected to its own database.
    assert db._current_db == pg_database and database_of(db.connection) == pg_database


def test_a_database_refusing_connections_is_skipped(make, roles, databases, in_database,
                                                    pg_admin, capsys):
    name = roles()
    closed = databases()
    in_database("postgres", f'ALTER DATABASE "{closed}" ALLOW_CONNECTIONS false')
    db = make(database=None, debug=True)
    assert db.deleteAccountAnyWay(name) is True
    out = output_lines(capsys)
    assert any(line.startswith(f"处理数据库 {closed} 时出错: ") for line in out)
    assert f"数据库 postgres 中的账户 {name} 相关对象已成功删除" in out
    assert not role_exists(pg_admin, name)


def test_a_skipped_database_holding_a_grant_stops_the_drop(make, roles, databases, in_database,
                                                           pg_admin, capsys):
    name = roles()
    closed = databases()
    in_database(closed, f'GRANT CREATE ON SCHEMA public TO "{name}"')
    in_database("postgres", f'ALTER DATABASE "{closed}" ALLOW_CONNECTIONS false')
    db = make(database=None, debug=True)
    assert db.deleteAccountAnyWay(name) is False
    out = capsys.readouterr().out
    assert f"处理数据库 {closed} 时出错: " in out
    assert f'删除账户失败: role "{name}" cannot be dropped' in out
    assert role_exists(pg_admin, name)


def test_removal_of_a_missing_account(make, pg_admin, capsys):
    databases = [name for (name,) in rows(
        pg_admin, "SELECT datname FROM pg_database WHERE NOT datistemplate")]
    db = make(database=None, debug=True)
    assert db.deleteAccountAnyWay("qx_nobody") is True
    out = output_lines(capsys)
    assert [line.split(" 时出错")[0] for line in out[:-1]] == [
        f"处理数据库 {name}" for name in databases]
    assert out[-1] == "账户 qx_nobody 已成功从系统中删除"


@pytest.mark.parametrize("name", HOSTILE)
def test_removal_touches_only_the_named_role(make, roles, connect_as, pg_admin, name):
    victim = roles("qx_victim", password="victim-pw")
    lower = roles(name.lower(), password="lower-pw") if name != name.lower() else None
    target = roles(name)
    victim_session = connect_as(victim, "victim-pw")
    lower_session = lower and connect_as(lower, "lower-pw")
    assert make(database=None).deleteAccountAnyWay(target) is True
    assert not role_exists(pg_admin, target)
    assert role_exists(pg_admin, victim) and rows(victim_session, "SELECT 1") == [(1,)]
    if lower:
        assert role_exists(pg_admin, lower) and rows(lower_session, "SELECT 1") == [(1,)]


def test_the_reselection_runs_after_a_failure(make, roles, capsys):
    # The object's password is wrong for direct connections: nothing is
    # visited, and the clean-up's reselection fails in its turn.
    name = roles()
    db = make()
    db.password = "not-the-password"
    db.debug = True
    with pytest.raises(psycopg2.OperationalError):
        db.deleteAccountAnyWay(name)
    assert output_lines(capsys)[0].startswith("删除账户失败: ")


# The pool: borrowed connections go back exactly once.

def test_pool_connections_are_given_back(make, roles, class_pool, pg_database, capsys):
    # One connection in the pool: a release missed anywhere would exhaust it.
    pool = class_pool(pg_database, maxconn=1)
    name = roles()
    db = make(database=None, use_pool=True, connect=False, debug=True)
    assert db.deleteAccountAnyWay(name) is True
    out = output_lines(capsys)
    assert not any("出错" in line or "失败" in line for line in out), out
    assert not pool._used and len(pool._pool) == 1 and not pool._pool[0].closed
    assert database_of(pool.getconn()) == pg_database


def test_an_admin_connection_from_a_pool_on_postgres(make, roles, class_pool, pg_admin):
    pool = class_pool("postgres", maxconn=1)
    name = roles()
    db = make(database=None, use_pool=True, connect=False)
    assert db.deleteAccountAnyWay(name) is True
    assert not pool._used and len(pool._pool) == 1 and not pool._pool[0].closed
    assert not role_exists(pg_admin, name)


def test_a_borrowed_connection_is_given_back_when_the_direct_one_fails(make, roles, class_pool,
                                                                       pg_database, capsys):
    pool = class_pool(pg_database, maxconn=1)
    db = make(database=None, use_pool=True, connect=False, debug=True)
    db.password = "not-the-password"   # the pool's connections still work
    assert db.deleteAccountAnyWay(roles()) is False
    assert output_lines(capsys)[0].startswith("删除账户失败: ")
    assert not pool._used and len(pool._pool) == 1 and not pool._pool[0].closed


def test_a_pool_closed_before_the_release(make, roles, class_pool, pg_database, monkeypatch,
                                          pg_admin, capsys):
    # The visit of the pool's database holds one of its connections when
    # another thread closes the pool (close_pool: closeall, then None).
    held = []

    class ClosedMeanwhile(psycopg2.extensions.connection):
        def cursor(self, *args, **kwargs):
            pool = qx_postgresql._connection_pool
            if pool is not None:
                pool.closeall()
                monkeypatch.setattr(qx_postgresql, "_connection_pool", None)
                held.append(self)
            return super().cursor(*args, **kwargs)

    class_pool(pg_database, connection_factory=ClosedMeanwhile)
    name = roles()
    db = make(database=None, use_pool=True, connect=False, debug=True)
    assert db.deleteAccountAnyWay(name) is True
    assert f"处理数据库 {pg_database} 时出错: " in capsys.readouterr().out
    assert len(held) == 1 and held[0].closed
    assert not role_exists(pg_admin, name)


def test_pool_mode_removal_reselects_through_a_new_pool(class_state, make, roles, pg_host,
                                                        pg_port, pg_user, pg_password,
                                                        pg_database, pg_admin):
    class_state.initialize_pool(minconn=1, maxconn=2, host=pg_host, port=pg_port, user=pg_user,
                                password=pg_password, dbname=pg_database)
    old_pool = class_state._connection_pool
    db = make(use_pool=True)   # holds one of the two connections
    name = roles()
    assert db.deleteAccountAnyWay(name) is True
    assert not role_exists(pg_admin, name)
    # use_database at the end rebuilt the class pool for the object's database.
    new_pool = class_state._connection_pool
    assert new_pool is not old_pool and old_pool.closed
    assert db._using_pool_connection and database_of(db.connection) == pg_database
    assert list(new_pool._used.values()) == [db.connection]


# -------------------------------------------------------------- listing

def test_listing_shape_and_order(make, roles, in_database, pg_database):
    plain = roles(unique("qx_list"), options="NOLOGIN CREATEDB CREATEROLE")
    reader = roles(unique("qx_list"))
    in_database(pg_database, f'REVOKE CONNECT ON DATABASE "{pg_database}" FROM PUBLIC',
                "CREATE TABLE t (x int)", f'GRANT SELECT, INSERT ON t TO "{reader}"',
                f'GRANT CONNECT ON DATABASE "{pg_database}" TO "{reader}"')
    listing = make().showAllAccountWithPermission()
    assert type(listing) is list
    names = [entry[0] for entry in listing]
    assert names == sorted(names)
    by_name = {entry[0]: entry for entry in listing}
    assert by_name[plain] == (plain, False, {"can_create_roles": True, "can_create_db": True,
                                             "can_login": False, "privileges": []})
    assert list(by_name[plain][2]) == ["can_create_roles", "can_create_db", "can_login",
                                       "privileges"]
    entry = by_name[reader]
    assert type(entry) is tuple and type(entry[1]) is bool
    assert sorted(entry[2]["privileges"]) == ["CONNECT", "INSERT", "SELECT"]
    assert by_name["postgres"][1] is True


def test_listing_hides_only_the_servers_own_roles(make, roles):
    kept = roles(unique("pgx"))   # "pg" and any character: still an account
    names = [entry[0] for entry in make().showAllAccountWithPermission()]
    assert kept in names
    assert not [name for name in names if name.startswith("pg_")]


def test_listing_failures(make, capsys):
    db = make(debug=True)
    db.connection.close()
    with pytest.raises(psycopg2.InterfaceError) as caught:
        db.showAllAccountWithPermission()
    assert capsys.readouterr().out == f"获取账户权限信息失败: {caught.value}\n"
    with pytest.raises(AttributeError):
        make(connect=False, debug=True).showAllAccountWithPermission()
    assert capsys.readouterr().out == ""


# -------------------------------------------------------------- no password in sight

SECRET = "Zq9'secret\";pw"


def test_no_password_is_ever_printed_or_raised(make, roles, filled, monkeypatch, capsys):
    monkeypatch.setattr(qx_postgresql, "debug", True)
    db = make(debug=True)
    seen = []

    def call(method, *args, **kwargs):
        try:
            getattr(db, method)(*args, **kwargs)
        except Exception as error:   # noqa: BLE001 - every message is looked at
            seen.append(str(error))
            seen.append(repr(error))

    names = [unique() for _ in range(3)]
    for name in names:
        roles.adopt(name)
    for method, name in zip(CREATORS, names):
        call(method, name, SECRET)
        call(method, name, SECRET)            # exists: every failure message
    call("getEncryAccountPassword", names[0])
    call("resetPassword", SECRET, names[1])
    call("resetPassword", SECRET, "qx_nobody")
    call("resetPassword", SECRET, names[1], True, SECRET + "x")
    call("resetPassword", SECRET + "2", names[1], True, SECRET)
    call("showAllAccountWithPermission")
    for name in names:
        call("deleteAccountAnyWay", name)
    own = roles(password=SECRET)
    db = make(user=own, password=SECRET, debug=True)
    call("resetPassword", SECRET + "3")
    call("deleteAccountAnyWay", own)
    db.password = SECRET + "wrong"
    call("deleteAccountAnyWay", names[0])
    out = capsys.readouterr().out
    assert "已创建只读账户" in out and "重置密码失败" in out and "已成功从系统中删除" in out
    for text in [out, *seen]:
        assert "secret" not in text


# -------------------------------------------------------------- passwords stay on the client
#
# With both switches on and every statement in the server's log, a password
# shows nowhere: not in a printed line, not in an error of the chain a call
# raised (nor in the statement its cursor kept), not in the server's log.

FAILURE = {"createAdminAccount": "创建管理员账户失败: ",
           "createOnlyReadAccount": "创建只读账户失败: ",
           "createDefaultAccount": "创建默认权限账户失败: "}


def error_chain(error):
    """The error and every error its __context__ and __cause__ lead to."""
    found, todo = [], [error]
    while todo:
        error = todo.pop()
        if error is not None and not any(error is seen for seen in found):
            found.append(error)
            todo += [error.__context__, error.__cause__]
    return found


class Sightings:
    """Everything a password could show in during a test."""

    def __init__(self, capsys, log):
        # The marker is what is looked for: a literal doubles the quote.
        self.marker = secrets.token_hex(8)
        self.password = f"Pw'{self.marker}\"x"
        self.log = log
        self.printed = ""
        self.errors = []
        self._capsys = capsys

    def call(self, function, *args, **kwargs):
        """The call's answer, or the error it raised."""
        try:
            return function(*args, **kwargs)
        except Exception as error:   # noqa: BLE001 - every error is looked at
            self.errors.append(error)
            return error

    def lines(self):
        """The lines printed to standard output since the last look."""
        out, err = self._capsys.readouterr()
        self.printed += out + err
        return [line for line in out.splitlines() if line]

    def assert_unseen(self, *more_texts):
        self.lines()
        texts = [self.printed, self.log(), *more_texts]
        for error in self.errors:
            for link in error_chain(error):
                texts += [str(link), repr(link)]
                cursor = getattr(link, "cursor", None)
                if cursor is not None and cursor.query:
                    texts.append(cursor.query.decode())
        for text in texts:
            assert self.marker not in text


@pytest.fixture
def watch(pg_server, capsys, monkeypatch):
    if pg_server.log_file is None:
        pytest.skip("the server's log is not ours to read")
    monkeypatch.setattr(qx_postgresql, "debug", True)   # the class-level switch
    with pg_server.statement_log() as log:
        yield Sightings(capsys, log)


def first_line(prefix, error):
    """The first printed line of a message that ends in the error's text."""
    return prefix + str(error).splitlines()[0]


def verifier_sent(log, stored):
    """Whether the log shows a statement that carried the stored verifier."""
    return f"WITH PASSWORD '{stored}'" in log


@pytest.mark.parametrize("method", CREATORS)
def test_a_created_account_logs_in_with_its_clear_password(make, roles, connect_as, pg_admin,
                                                           filled, watch, method):
    name = unique()
    roles.adopt(name)
    db = make(debug=True)
    assert watch.call(getattr(db, method), name, watch.password) is True
    connect_as(name, watch.password)
    stored = hash_of(pg_admin, name)
    assert stored.startswith("SCRAM-SHA-256$") and db.getEncryAccountPassword(name) == stored
    assert verifier_sent(watch.log(), stored)
    watch.assert_unseen()


@pytest.mark.parametrize("own", [False, True])
def test_a_reset_password_logs_in(make, roles, connect_as, pg_admin, pg_database, pg_password,
                                  watch, own):
    name = roles(password="old-pw")
    db = make(user=name, password="old-pw", debug=True) if own else make(debug=True)
    assert watch.call(db.resetPassword, watch.password, None if own else name) is None
    out = watch.lines()
    assert f"用户 {name} 的密码已更新" in out and ("已使用新密码重新连接数据库" in out) == own
    connect_as(name, watch.password)
    stored = hash_of(pg_admin, name)
    assert make().getEncryAccountPassword(name) == stored and stored.startswith("SCRAM-SHA-256$")
    assert verifier_sent(watch.log(), stored)
    # The object keeps the clear password it logs in with, and works with it.
    assert db.password == (watch.password if own else pg_password)
    assert database_of(db.connection) == pg_database
    watch.assert_unseen()


# "none" and "public" are refused while the statement is parsed: the error
# quotes the statement whole. "pg_" names are refused when it runs.
REFUSED_NAMES = ["none", "public", "pg_qx_refused"]


@pytest.mark.parametrize("method", CREATORS)
@pytest.mark.parametrize("name", [*REFUSED_NAMES, "existing"])
def test_a_refused_creation_shows_no_password(make, roles, pg_admin, filled, watch, method, name):
    if name == "existing":
        name = roles(password="first-pw")
    before = hash_of(pg_admin, name)
    db = make(debug=True)
    assert watch.call(getattr(db, method), name, watch.password) is False
    out = watch.lines()
    assert any(line.startswith("执行数据库命令发生错误:") for line in out)
    assert any(line.startswith(FAILURE[method]) for line in out)
    if name == "none":
        assert "WITH PASSWORD 'SCRAM-SHA-256$" in "\n".join(out)
    # The server's log names the failed statement, verifier and all.
    assert "STATEMENT:  CREATE USER" in watch.log() and "WITH PASSWORD 'SCRAM-SHA-256$" in watch.log()
    assert hash_of(pg_admin, name) == before
    watch.assert_unseen()


@pytest.mark.parametrize("name, error", [
    ("none", psycopg2.errors.ReservedName),
    ("public", psycopg2.errors.UndefinedObject),
    ("qx_nobody", psycopg2.errors.UndefinedObject),
])
def test_a_refused_reset_shows_no_password(make, pg_database, watch, name, error):
    db = make(debug=True)
    raised = watch.call(db.resetPassword, watch.password, name)
    assert type(raised) is error
    assert first_line("重置密码失败: ", raised) in watch.lines()
    assert "STATEMENT:  ALTER ROLE" in watch.log() and "WITH PASSWORD 'SCRAM-SHA-256$" in watch.log()
    assert database_of(db.connection) == pg_database
    watch.assert_unseen()


# The server ends the session while the statement waits for a lock (the
# client may see the server's farewell or only the closed socket), or cancels
# the statement when the lock does not come in time.
ENDINGS = {"terminated": ("terminating connection due to administrator command",
                          "server closed the connection unexpectedly"),
           "lock timeout": ("canceling statement due to lock timeout",)}


def ended_by(text, ending):
    return any(reason in text for reason in ENDINGS[ending])


@pytest.fixture
def midway(pg_server, pg_admin, roles):
    """midway(ending) gives a superuser `login` whose statement on a role the
    server ends by `ending` (of ENDINGS) while the block of
    `holding(held, waiting)` runs: another transaction has run `held` on the
    role, so the statement that begins with `waiting` waits for it."""
    threads = []

    def prepare(ending):
        login = roles(password="login-pw", options="LOGIN SUPERUSER")
        # Even a termination that misses its moment ends the wait.
        timeout = "200ms" if ending == "lock timeout" else "30s"
        with pg_admin.cursor() as cursor:
            cursor.execute(sql.SQL("ALTER ROLE {} SET lock_timeout = {}").format(
                sql.Identifier(login), sql.Literal(timeout)))

        def terminate(waiting):
            # A session of its own: the main thread waits inside the call.
            watcher = pg_server.connect()
            watcher.autocommit = True
            deadline = time.monotonic() + 20
            try:
                with watcher.cursor() as cursor:
                    while time.monotonic() < deadline:
                        cursor.execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                       " WHERE usename = %s AND wait_event_type = 'Lock'"
                                       " AND query LIKE %s", (login, waiting + "%"))
                        if cursor.fetchall():
                            return
                        time.sleep(0.01)
            finally:
                watcher.close()

        @contextlib.contextmanager
        def holding(held, waiting):
            holder = pg_server.connect()
            try:
                with holder.cursor() as cursor:
                    cursor.execute(held)
                if ending == "terminated":
                    threads.append(threading.Thread(target=terminate, args=(waiting,)))
                    threads[-1].start()
                yield
            finally:
                holder.rollback()
                holder.close()

        holding.login = login
        return holding

    yield prepare
    for thread in threads:
        thread.join()


@pytest.mark.parametrize("method", CREATORS)
@pytest.mark.parametrize("ending", ENDINGS)
def test_a_creation_ended_midway_shows_no_password(make, pg_admin, pg_database, filled, midway,
                                                   watch, method, ending):
    name = unique()
    holding = midway(ending)
    db = make(user=holding.login, password="login-pw", debug=True)
    with holding(sql.SQL("CREATE ROLE {}").format(sql.Identifier(name)), "CREATE USER"):
        answer = watch.call(getattr(db, method), name, watch.password)
    out = watch.lines()
    assert any(line.startswith(FAILURE[method]) and ended_by(line, ending) for line in out), out
    if method == "createAdminAccount" and ending == "terminated":
        # The switch back asks the dead connection whether the database
        # exists; its error takes the place of the answer.
        assert isinstance(answer, psycopg2.InterfaceError)
    else:
        assert answer is False
        if ending == "terminated":
            assert db.connection.closed
        else:
            assert database_of(db.connection) == pg_database
    assert not role_exists(pg_admin, name)
    assert "WITH PASSWORD 'SCRAM-SHA-256$" in watch.log()
    watch.assert_unseen()


@pytest.mark.parametrize("ending", ENDINGS)
def test_a_reset_ended_midway_shows_no_password(make, roles, connect_as, pg_database, midway,
                                                watch, ending):
    name = roles(password="old-pw")
    holding = midway(ending)
    db = make(user=holding.login, password="login-pw", debug=True)
    with holding(sql.SQL("ALTER ROLE {} CONNECTION LIMIT 7").format(sql.Identifier(name)),
                 "ALTER ROLE"):
        raised = watch.call(db.resetPassword, watch.password, name)
    out = watch.lines()
    assert any(line.startswith("重置密码失败: ") and ended_by(line, ending) for line in out), out
    if ending == "terminated":
        # As above: the switch back fails on the dead connection.
        assert isinstance(raised, psycopg2.InterfaceError)
        assert ended_by(str(raised.__context__), ending)
    else:
        assert isinstance(raised, psycopg2.errors.LockNotAvailable)
        assert database_of(db.connection) == pg_database
    assert "WITH PASSWORD 'SCRAM-SHA-256$" in watch.log()
    connect_as(name, "old-pw")
    watch.assert_unseen()


@pytest.mark.parametrize("method", CREATORS[1:])
def test_a_failed_transaction_fails_the_creation_before_any_password(make, filled, watch, method):
    # The server's hashing method is asked through the command interpreter:
    # a failed transaction is reported as the creation's own statement was.
    db = make(debug=True)
    db.commit_status = Commit_Status.manual_commit
    watch.call(db.exec_cmd, "SELECT 1/0")
    watch.lines()
    assert watch.call(getattr(db, method), unique(), watch.password) is False
    aborted = "current transaction is aborted, commands ignored until end of transaction block"
    assert watch.lines() == [f"执行数据库命令发生错误: {aborted}", FAILURE[method] + aborted]
    db.connection.rollback()
    watch.assert_unseen()


# The driver would hash bytes and cut at a NUL: a password nobody gave.
@pytest.mark.parametrize("password, error", [(12345, TypeError), (b"bytes-pw", TypeError),
                                             ("pw\x00x", ValueError)])
def test_a_password_that_cannot_be_hashed_is_never_sent(make, roles, pg_admin, filled, password,
                                                        error):
    name = unique()
    roles.adopt(name)
    db = make()
    for method in CREATORS:
        with pytest.raises(error):
            getattr(db, method)(name, password)
        assert not role_exists(pg_admin, name)
    target = roles()
    before = hash_of(pg_admin, target)
    with pytest.raises(error):
        db.resetPassword(password, target)
    assert hash_of(pg_admin, target) == before


# The other paths that hold a password: logins, with the right password and
# with a wrong one.

@pytest.fixture
def own_login(roles, watch):
    """A role that may create databases and logs in with the watched password."""
    return roles(password=watch.password, options="LOGIN CREATEDB")


def test_pool_set_up_and_rebuilt_shows_no_password(class_state, own_login, pg_host, pg_port,
                                                   pg_database, output, watch):
    login = dict(host=pg_host, port=pg_port, user=own_login, password=watch.password)
    class_state.initialize_pool(**login, dbname=pg_database, debug=True)
    class_state.start_healthcheckthread(0.05)
    output.wait_for("连接池健康检查通过")
    class_state.close_pool()
    output.wait_for("连接池已自动初始化")
    # A rebuild whose login the server refuses.
    class_state._connection_params["password"] = watch.password + "-wrong"
    class_state.close_pool()
    output.wait_for("连接池自动初始化失败: ", startswith=True)
    class_state.stop_healthcheckthread()
    for kwargs in [dict(login, password=watch.password + "-wrong"), dict(login, port="5x"),
                   dict(login, sslmode="nonsense")]:
        raised = watch.call(class_state.initialize_pool, **kwargs, dbname=pg_database,
                            debug=True)
        assert isinstance(raised, psycopg2.Error)
        assert first_line("连接池初始化失败: ", raised) in output.lines()
    assert "password authentication failed" in watch.log()
    watch.assert_unseen(output.text)


@pytest.mark.parametrize("readable", [True, False])
def test_pool_set_up_masks_a_password_inside_dsn(class_state, own_login, pg_host, pg_port,
                                                  pg_database, output, watch, readable):
    dsn = psycopg2.extensions.make_dsn(host=pg_host, port=pg_port, user=own_login,
                                       password=watch.password, dbname=pg_database)
    if not readable:
        dsn += " ='"
    raised = watch.call(class_state.initialize_pool, dsn=dsn, host=pg_host, port=pg_port,
                        user=own_login, password=watch.password, debug=True)
    shown = [line for line in output.lines() if line.startswith("正在初始化连接池，参数: ")]
    assert len(shown) == 1
    if readable:
        assert raised is None and "password=xxx" in shown[0]
    else:
        assert isinstance(raised, psycopg2.Error) and "'dsn': 'xxx'" in shown[0]
    watch.assert_unseen(output.text)


def test_use_database_shows_no_password(class_state, make, own_login, pg_host, pg_port,
                                        pg_database, databases, output, watch):
    class_state.initialize_pool(host=pg_host, port=pg_port, user=own_login,
                                password=watch.password, dbname=pg_database, debug=True)
    db = make(user=own_login, password=watch.password, use_pool=True, debug=True)
    other = unique("qx_acc_db")
    databases.adopt(other)
    db.use_database(other)   # created, and the pool built again for it
    assert f"数据库 {other} 不存在，已创建" in output.lines()
    db.current_db = pg_database
    assert database_of(db.connection) == pg_database
    db.password = watch.password + "-wrong"
    assert isinstance(watch.call(db.use_database, other), psycopg2.OperationalError)
    assert any(line.startswith("切换数据库失败: ") for line in output.lines())
    watch.assert_unseen(output.text)


# Logins of the object's own with a password the server refuses.
REFUSED_LOGINS = {
    "connect_server": lambda db, other: db.connect_server(),
    "use_database": lambda db, other: db.use_database("postgres"),
    "use statement": lambda db, other: db.exec_cmd("use postgres"),
    "\\c meta-command": lambda db, other: db.exec_cmd("\\c postgres"),
    "forced removal": lambda db, other: db.deleteAccountAnyWay(other),
}


@pytest.mark.parametrize("path", REFUSED_LOGINS)
def test_a_refused_login_shows_no_password(make, roles, own_login, connect_as, watch, path):
    other = roles(password="other-pw")
    db = make(user=own_login, password=watch.password, debug=True)
    db.password = watch.password + "-wrong"
    raised = watch.call(REFUSED_LOGINS[path], db, other)
    assert isinstance(raised, psycopg2.OperationalError)
    assert "password authentication failed" in str(raised)
    assert f'password authentication failed for user "{own_login}"' in watch.log()
    connect_as(other, "other-pw")   # nothing changed
    watch.assert_unseen()


def test_a_refused_old_password_shows_no_password(make, roles, own_login, connect_as, watch):
    other = roles(password=watch.password)
    raised = watch.call(make(debug=True).resetPassword, "new-pw", other, True,
                        watch.password + "-wrong")
    assert type(raised) is ValueError and str(raised) == "旧密码验证失败，密码未修改"
    assert "password authentication failed" in str(raised.__context__)
    assert f'password authentication failed for user "{other}"' in watch.log()
    connect_as(other, watch.password)
    watch.assert_unseen()


# -------------------------------------------------------------- leaks

@pytest.mark.leak
def test_lookups_and_refusals_leak_nothing(make, roles, assert_no_leak):
    name = roles()
    db = make()

    def cycle():
        db.getEncryAccountPassword(name)
        db.showAllAccountWithPermission()
        for method, args in [("getEncryAccountPassword", ("qx_nobody",)),
                             ("resetPassword", ("",)), ("createOnlyReadAccount", ())]:
            try:
                getattr(db, method)(*args)
            except (ValueError, TypeError):
                pass
        assert db.createOnlyReadAccount(name, "pw") is False   # exists
        assert db.createDefaultAccount("", "pw") is False
        assert db.deleteAccountAnyWay("") is False
        assert db.deleteAccountAnyWay(db.user) is False

    assert_no_leak(cycle, repeat=50, rounds=16, warmup=200)


@pytest.mark.leak
def test_create_and_remove_leak_nothing(make, roles, filled, assert_no_leak):
    name = unique()
    roles.adopt(name)
    creator, remover = make(), make(database=None)

    def cycle():
        assert creator.createOnlyReadAccount(name, "pw") is True
        assert remover.deleteAccountAnyWay(name) is True

    assert_no_leak(cycle, repeat=20, warmup=100)
