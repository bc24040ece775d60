"""exec_cmd and its two dialect handlers against the real server: plain SQL,
psql meta-commands, and the USE / DESCRIBE / DESC / SHOW forms."""

import psycopg2
import psycopg2.errors
import psycopg2.pool
import pytest

from qxpostgre.qxpostgre import Commit_Status, qx_postgresql
from connections import track_cursors

ERROR = "执行数据库命令发生错误: "

USERS_COLUMNS = [
    ("id", "integer", "NO", "nextval('users_id_seq'::regclass)", ""),
    ("name", "text", "YES", None, ""),
]

# A stand-in for the table-definition function the server lacks.
TABLEDEF = """
    CREATE FUNCTION pg_get_tabledef(tb text) RETURNS text LANGUAGE sql AS
    $$ SELECT 'CREATE TABLE ' || tb || ' (' || string_agg(column_name || ' ' || data_type, ', '
                                                 ORDER BY ordinal_position) || ')'
       FROM information_schema.columns WHERE table_name = tb $$
"""


@pytest.fixture
def db(pg_object):
    pg_object.exec_cmd("CREATE TABLE users (id serial PRIMARY KEY, name text)")
    pg_object.exec_cmd("INSERT INTO users (name) VALUES ('ann'), ('bob')")
    pg_object.exec_cmd("CREATE VIEW user_names AS SELECT name FROM users")
    return pg_object


@pytest.fixture
def tracked(db, pg_server, pg_database):
    """db on a connection that remembers every cursor it hands out."""
    return db, track_cursors(db, pg_server, pg_database)


def test_plain_sql_rows_or_none(db, capsys):
    assert db.exec_cmd("SELECT name FROM users ORDER BY id") == [("ann",), ("bob",)]
    assert db.exec_cmd("  select 1 ;  ") == [(1,)]
    for statement in ["SELECT 1 WHERE false", "INSERT INTO users (name) VALUES ('cy')",
                      "UPDATE users SET name = name", "CREATE TABLE t (x int)", "BEGIN",
                      "COMMIT", "ROLLBACK", "CREATE USER qx_cmd_role", "DROP USER qx_cmd_role"]:
        assert db.exec_cmd(statement) is None, statement
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("cmd", ["show tables;", "SHOW TABLES", "SHOW TABLES;;", " Show Tables "])
def test_show_tables_normalised(db, cmd):
    assert sorted(db.exec_cmd(cmd)) == [("user_names",), ("users",)]


def test_show_column_names(tracked):
    db, cursors = tracked
    for cmd, names in [("show tables", ["Tables_in_<qxdatabase>"]),
                       ("show databases", ["database"]),
                       ("describe users", ["Field", "Type", "Null", "Default", "Extra"]),
                       ("show index from users", ["Key_name", "Index_type"])]:
        db.exec_cmd(cmd)
        assert [column.name for column in cursors[-1].description] == names, cmd


@pytest.mark.parametrize("cmd, expected", [
    ("show  tables", "Unsupported MySQL SHOW command: show  tables"),
    ("SHOW Grants", "Unsupported MySQL SHOW command: SHOW Grants"),
    ("\\DT", "Unsupported psql meta-command: \\DT"),
    ("\\dt users", "Unsupported psql meta-command: \\dt users"),
    ("\\dx;", "Unsupported psql meta-command: \\dx"),
    ("\\c", "Unsupported psql meta-command: \\c"),
])
def test_unsupported_forms(db, cmd, expected):
    assert db.exec_cmd(cmd) == expected


@pytest.mark.parametrize("cmd", ["\\dt", "\\dt+", "\\dt;", "\\dt ;"])
def test_meta_list_relations(db, cmd):
    assert sorted(db.exec_cmd(cmd)) == [("user_names", "VIEW"), ("users", "BASE TABLE")]


def test_meta_commands(db, pg_database, pg_user):
    databases = [row[0] for row in db.exec_cmd("\\l")]
    assert pg_database in databases and "postgres" in databases
    assert "template0" not in databases
    assert db.exec_cmd("\\list") == db.exec_cmd("\\l")
    assert sorted(db.exec_cmd("\\d users")) == [row[:4] for row in USERS_COLUMNS]
    assert db.exec_cmd("\\d Users") == []  # letter case kept
    assert (pg_user, True) in db.exec_cmd("\\du")
    assert ("public",) in db.exec_cmd("\\dn")
    db.exec_cmd("CREATE FUNCTION add_one(x int) RETURNS int LANGUAGE sql AS 'SELECT x + 1'")
    assert db.exec_cmd("\\df") == [("add_one", "FUNCTION")]


@pytest.mark.parametrize("cmd", ["describe Users", "desc users", "DESC users;", "describe  users",
                                 "desc describe users", "show columns from users",
                                 "SHOW COLUMNS FROM Users"])
def test_column_listing(db, cmd):
    assert db.exec_cmd(cmd) == USERS_COLUMNS


def test_column_listing_empty_and_plain_fallback(db):
    assert db.exec_cmd("describe nothing_here") == []
    assert db.exec_cmd("show columns from  users") == []  # the name is ' users'
    with pytest.raises(psycopg2.errors.SyntaxError):
        db.exec_cmd("describe")  # no blank after it: plain SQL


def test_show_forms(db, pg_database):
    assert db.exec_cmd("show transaction_isolation") == ("read committed",)
    assert db.exec_cmd("SHOW transaction_isolation;;") == ("read committed",)
    assert (pg_database,) in db.exec_cmd("show databases")
    assert db.exec_cmd("show index from users") == [
        ("users_pkey", "CREATE UNIQUE INDEX users_pkey ON public.users USING btree (id)")]
    status = sorted(db.exec_cmd("show table status"))
    assert [row[0] for row in status] == ["user_names", "users"]
    assert status[1][1:] == ("InnoDB", 0, "Dynamic", 0, 0, 0, 0, 0, 0, None, None, None, None,
                             "utf8_general_ci", None, "", "")


def test_show_create_table(db, capsys):
    db.debug = True
    with pytest.raises(psycopg2.errors.UndefinedFunction) as caught:
        db.exec_cmd("show create table users")
    assert capsys.readouterr().out == f"{ERROR}{caught.value}\n"
    db.exec_cmd(TABLEDEF)
    assert db.exec_cmd("SHOW CREATE TABLE Users") == ("CREATE TABLE users (id integer, name text)",)
    assert db.exec_cmd("show create table nothing_here") == (None,)


def test_handlers_called_directly_do_not_print(db, capsys):
    db.debug = True
    with pytest.raises(psycopg2.errors.UndefinedFunction):
        db._handle_mysql_show_command("show create table users")
    with pytest.raises(psycopg2.ProgrammingError):
        db._handle_mysql_show_command(";")  # the empty statement
    db.connection = None
    with pytest.raises(AttributeError):
        db._handle_psql_meta_command("\\dt")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("debug", [True, False])
@pytest.mark.parametrize("cmd, error", [
    ("SELEC 1", psycopg2.errors.SyntaxError),
    ("SELECT * FROM nothing_here", psycopg2.errors.UndefinedTable),
    ("", psycopg2.ProgrammingError),
    (";", psycopg2.ProgrammingError),
    (None, AttributeError),
    (42, AttributeError),
    (b"SELECT 1", TypeError),
])
def test_errors_reported_by_switch_and_reraised(db, capsys, monkeypatch, debug, cmd, error):
    # Only the object's own switch counts, not the class-level one.
    monkeypatch.setattr(qx_postgresql, "debug", not debug)
    db.debug = debug
    with pytest.raises(error) as caught:
        db.exec_cmd(cmd)
    assert capsys.readouterr().out == (f"{ERROR}{caught.value}\n" if debug else "")


def test_missing_and_closed_connection(db, capsys):
    db.debug = True
    db.connection.close()
    with pytest.raises(psycopg2.InterfaceError) as closed:
        db.exec_cmd("SELECT 1")
    db.connection = None
    for cmd in ["SELECT 1", "describe users", "\\dt", "show tables", "use postgres"]:
        with pytest.raises(AttributeError):
            db.exec_cmd(cmd)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"{ERROR}{closed.value}"
    assert len(out) == 6 and all(line.startswith(ERROR + "'NoneType'") for line in out[1:])


def test_exec_cmd_closes_its_cursor_handlers_leave_theirs(tracked):
    db, cursors = tracked
    db.exec_cmd("SELECT 1")
    db.exec_cmd("CREATE TABLE t (x int)")
    db.exec_cmd("describe users")
    with pytest.raises(psycopg2.Error):
        db.exec_cmd("SELEC 1")
    assert [c.closed for c in cursors] == [True] * 4
    cursors.clear()
    db.exec_cmd("\\dt")
    db.exec_cmd("\\zz")
    db.exec_cmd("show tables")
    db.exec_cmd("show nonsense")
    assert [c.closed for c in cursors] == [False] * 4


@pytest.mark.parametrize("cmd, answer", [
    ("USE {db} extra", "Database changed to: {db}"),
    ("use {db};", "Database changed to: {db}"),
    ("\\c {db}", "Switched to qxdatabase: {db}"),
])
def test_switch_database(db, pg_admin, capsys, cmd, answer):
    other = "qx_cmd_Other"
    with pg_admin.cursor() as cursor:
        cursor.execute(f'DROP DATABASE IF EXISTS "{other}"')
        cursor.execute(f'CREATE DATABASE "{other}"')
    try:
        old, remembered = db.connection, db._current_db
        assert db.exec_cmd(cmd.format(db=other)) == answer.format(db=other)
        assert old.closed
        assert db.connection is not old
        assert db._current_db == remembered and db._using_pool_connection is False
        assert db.commit_status is Commit_Status.manual_commit
        assert db.exec_cmd("SELECT current_database()") == [(other,)]
        # Manual commit: a failed statement leaves the transaction aborted.
        with pytest.raises(psycopg2.errors.UndefinedTable):
            db.exec_cmd("SELECT * FROM users")
        with pytest.raises(psycopg2.errors.InFailedSqlTransaction):
            db.exec_cmd("SELECT 1")
        db.exec_cmd("ROLLBACK")
        db.disconnect_server()
    finally:
        with pg_admin.cursor() as cursor:
            cursor.execute(f'DROP DATABASE IF EXISTS "{other}" WITH (FORCE)')
    assert capsys.readouterr().out == ""


def test_switch_to_missing_database(db, capsys):
    db.debug = True
    old = db.connection
    with pytest.raises(psycopg2.OperationalError) as caught:
        db.exec_cmd("use qx_no_such_database")
    assert db.connection is old and old.closed
    assert capsys.readouterr().out.startswith(f"{ERROR}{caught.value}".splitlines()[0])


@pytest.fixture
def pooled(monkeypatch, pg_server, pg_database):
    pool = psycopg2.pool.SimpleConnectionPool(
        1, 2, host=pg_server.host, port=pg_server.port, user=pg_server.user,
        password=pg_server.password, dbname=pg_database)
    monkeypatch.setattr(qx_postgresql, "_connection_pool", pool)
    obj = qx_postgresql(pg_server.host, pg_server.port, pg_server.user, pg_server.password,
                        use_pool=True)
    obj.connect_server()
    assert obj._using_pool_connection is True
    yield obj, pool
    obj.disconnect_server()
    pool.closeall()


@pytest.mark.parametrize("cmd", ["use postgres", "\\c postgres"])
def test_switch_gives_a_borrowed_connection_back(pooled, cmd):
    obj, pool = pooled
    borrowed = obj.connection
    obj.exec_cmd(cmd)
    assert not borrowed.closed
    assert borrowed in pool._pool and id(borrowed) not in pool._rused
    assert obj._using_pool_connection is False
    assert obj.exec_cmd("SELECT current_database()") == [("postgres",)]
    new = obj.connection
    obj.disconnect_server()  # a direct connection now: closed, not offered to the pool
    assert new.closed and new not in pool._pool


def test_switch_failure_after_giving_back(pooled):
    obj, pool = pooled
    borrowed = obj.connection
    with pytest.raises(psycopg2.OperationalError):
        obj.exec_cmd("use qx_no_such_database")
    # The connection belongs to the pool again, so the object lets go of it.
    assert obj.connection is None and obj._using_pool_connection is False
    assert borrowed in pool._pool and not borrowed.closed


@pytest.mark.leak
def test_no_leak(db, assert_no_leak):
    db.exec_cmd(TABLEDEF)

    def commands():
        db.exec_cmd("SELECT name FROM users")
        db.exec_cmd("SELECT 1 WHERE false")
        db.exec_cmd("UPDATE users SET name = name")
        db.exec_cmd("describe users")
        db.exec_cmd("\\dt")
        db.exec_cmd("\\nothing")
        db.exec_cmd("show tables;")
        db.exec_cmd("show create table users")
        db.exec_cmd("show table status")
        db.exec_cmd("show nothing")
        try:
            db.exec_cmd("SELEC 1")
        except psycopg2.Error:
            pass

    # Fewer blocks than calls: nothing is kept per call (caches still warming).
    assert_no_leak(commands, repeat=100, warmup=50)


@pytest.mark.leak
def test_switching_leaks_nothing(db, pg_database, assert_no_leak):
    def switch():
        db.exec_cmd(f"use {pg_database}")
        db.exec_cmd(f"\\c {pg_database}")

    assert_no_leak(switch, repeat=40, warmup=10, rounds=3)
