"""Transaction statements, the commit mode and the isolation level of a
connection object, against the real server."""

import enum
import types

import psycopg2
import psycopg2.extensions
import pytest

from qxpostgre.qxpostgre import Commit_Status, Isolation_Status, qx_postgresql


class Recording(psycopg2.extensions.cursor):
    """A driver cursor that remembers itself, so a test can see what was sent
    and whether it was closed; `shown` replaces the server's answer."""
    made = []
    shown = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        Recording.made.append(self)

    def fetchone(self):
        row = super().fetchone()
        return row if Recording.shown is None else (Recording.shown,)


@pytest.fixture
def recorded(pg_object, monkeypatch):
    monkeypatch.setattr(Recording, "made", [])
    monkeypatch.setattr(Recording, "shown", None)
    pg_object.connection.cursor_factory = Recording
    return Recording


@pytest.fixture
def manual(pg_object):
    pg_object.connection.autocommit = False
    return pg_object


def count_rows(pg_server, database):
    with pg_server.connect(database) as other:
        with other.cursor() as cursor:
            cursor.execute("SELECT count(*) FROM t")
            count = cursor.fetchone()[0]
    other.close()
    return count


# -------------------------------------------------------------- statements

def test_the_statements_go_through_exec_cmd(pg_object):
    sent = []

    class Watched(qx_postgresql):
        def exec_cmd(self, cmd):
            sent.append(cmd)
            return super().exec_cmd(cmd)

    db = Watched()
    vars(db).update(vars(pg_object))
    assert db.startTransAction() is None
    assert db.commit() is None
    assert db.startTransAction() is None
    assert db.rollback() is None
    assert sent == ["BEGIN", "COMMIT", "BEGIN", "ROLLBACK"]
    assert db.connection.autocommit is True
    pg_object.connection = None   # db holds the same connection and disconnects it
    db.disconnect_server()


def test_a_transaction_in_auto_commit_mode(pg_object, pg_server, pg_database):
    pg_object.exec_cmd("CREATE TABLE t (x int)")
    pg_object.startTransAction()
    pg_object.exec_cmd("INSERT INTO t VALUES (1)")
    assert count_rows(pg_server, pg_database) == 0
    pg_object.rollback()
    assert count_rows(pg_server, pg_database) == 0
    pg_object.startTransAction()
    pg_object.exec_cmd("INSERT INTO t VALUES (2)")
    pg_object.commit()
    assert count_rows(pg_server, pg_database) == 1
    assert pg_object.connection.autocommit is True


def statements_of(connection, log):
    """The statements the server logged for `connection`, in order."""
    mark = f"[{connection.info.backend_pid}] LOG:  statement: "
    return [line.split(mark, 1)[1] for line in log.splitlines() if mark in line]


def a_new_transaction_follows(db, pg_server, pg_database):
    """The next statement runs in a new transaction: a rollback undoes it and
    a commit keeps it."""
    kept = count_rows(pg_server, pg_database)
    db.exec_cmd("INSERT INTO t VALUES (0)")
    db.rollback()
    assert count_rows(pg_server, pg_database) == kept
    db.exec_cmd("INSERT INTO t VALUES (0)")
    db.commit()
    assert count_rows(pg_server, pg_database) == kept + 1
    assert db.connection.autocommit is False


@pytest.mark.parametrize("ending, kept", [("commit", 1), ("rollback", 0)])
def test_manual_mode_opens_a_new_transaction_after_each_end(manual, pg_server, pg_database,
                                                            ending, kept):
    manual.exec_cmd("CREATE TABLE t (x int)")
    manual.commit()
    with pg_server.statement_log() as gained:
        manual.exec_cmd("INSERT INTO t VALUES (1)")
        assert getattr(manual, ending)() is None
        assert count_rows(pg_server, pg_database) == kept
        manual.exec_cmd("INSERT INTO t VALUES (2)")
        assert count_rows(pg_server, pg_database) == kept
        manual.rollback()
        assert count_rows(pg_server, pg_database) == kept
        manual.exec_cmd("INSERT INTO t VALUES (3)")
        manual.commit()
        assert count_rows(pg_server, pg_database) == kept + 1
        log = gained()
    assert statements_of(manual.connection, log) == [
        "BEGIN", "INSERT INTO t VALUES (1)", ending.upper(),
        "BEGIN", "INSERT INTO t VALUES (2)", "ROLLBACK",
        "BEGIN", "INSERT INTO t VALUES (3)", "COMMIT"]
    assert manual.connection.notices == []
    assert manual.connection.autocommit is False


def test_an_explicit_transaction_in_manual_mode(manual, pg_server, pg_database):
    manual.exec_cmd("CREATE TABLE t (x int)")
    manual.commit()
    manual.startTransAction()        # the server warns: one is open already
    manual.exec_cmd("INSERT INTO t VALUES (1)")
    manual.commit()
    assert count_rows(pg_server, pg_database) == 1
    a_new_transaction_follows(manual, pg_server, pg_database)
    # Free to change the mode again: the driver saw its transaction end.
    manual.commit_status = Commit_Status.auto_commit
    assert manual.connection.autocommit is True


def test_a_transaction_begun_in_auto_commit_mode_ends_in_manual_mode(pg_object, pg_server,
                                                                     pg_database):
    pg_object.exec_cmd("CREATE TABLE t (x int)")
    pg_object.startTransAction()
    pg_object.exec_cmd("INSERT INTO t VALUES (1)")
    pg_object.commit_status = Commit_Status.manual_commit
    # The server's transaction is not the driver's: the text ends it.
    with pg_server.statement_log() as gained:
        pg_object.rollback()
        log = gained()
    assert statements_of(pg_object.connection, log) == ["ROLLBACK"]
    assert count_rows(pg_server, pg_database) == 0
    a_new_transaction_follows(pg_object, pg_server, pg_database)


@pytest.mark.parametrize("ending", ["commit", "rollback"])
def test_ending_with_nothing_open_sends_the_text(manual, pg_server, pg_database, ending):
    manual.exec_cmd("CREATE TABLE t (x int)")
    manual.commit()
    with pg_server.statement_log() as gained:
        getattr(manual, ending)()
        log = gained()
    assert statements_of(manual.connection, log) == [ending.upper()]
    assert manual.connection.notices == ["WARNING:  there is no transaction in progress\n"]
    a_new_transaction_follows(manual, pg_server, pg_database)


def test_a_commit_the_server_refuses(manual, pg_server, pg_database, capsys):
    manual.exec_cmd("CREATE TABLE t (x int UNIQUE DEFERRABLE INITIALLY DEFERRED)")
    manual.commit()
    manual.exec_cmd("INSERT INTO t VALUES (1)")
    manual.exec_cmd("INSERT INTO t VALUES (1)")
    manual.debug = True
    with pytest.raises(psycopg2.errors.UniqueViolation) as caught:
        manual.commit()
    assert capsys.readouterr().out == f"执行数据库命令发生错误: {caught.value}\n"
    assert count_rows(pg_server, pg_database) == 0
    a_new_transaction_follows(manual, pg_server, pg_database)


@pytest.mark.parametrize("method", ["startTransAction", "commit", "rollback"])
def test_a_failing_statement_raises_after_the_message(capsys, method):
    db = qx_postgresql(debug=True)   # never connected
    with pytest.raises(AttributeError) as caught:
        getattr(db, method)()
    assert capsys.readouterr().out == f"执行数据库命令发生错误: {caught.value}\n"


# -------------------------------------------------------------- commit mode

def test_commit_status_getter(pg_object):
    assert pg_object.commit_status is Commit_Status.auto_commit
    pg_object.connection.autocommit = False
    assert pg_object.commit_status is Commit_Status.manual_commit
    pg_object.connection.close()     # a closed connection is not tested for
    assert pg_object.commit_status is Commit_Status.manual_commit


@pytest.mark.parametrize("access", ["get", "set"])
def test_commit_status_without_a_connection(access):
    db = qx_postgresql()
    with pytest.raises(RuntimeError, match="^Database connection is not established$"):
        if access == "get":
            db.commit_status
        else:
            db.commit_status = Commit_Status.manual_commit


def test_commit_status_setter_messages(pg_object, capsys):
    pg_object.debug = True
    pg_object.commit_status = Commit_Status.manual_commit
    assert pg_object.connection.autocommit is False
    pg_object.commit_status = Commit_Status.manual_commit
    pg_object.commit_status = Commit_Status.auto_commit
    assert pg_object.connection.autocommit is True
    assert capsys.readouterr().out == ("提交模式从'自动'改为'手动'\n"
                                       "提交模式从'手动'改为'手动'\n"
                                       "提交模式从'手动'改为'自动'\n")
    pg_object.debug = False
    pg_object.commit_status = Commit_Status.manual_commit
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("value, flag", [(1, True), ("", False), ([0], True), (None, False)])
def test_commit_status_takes_any_value_by_its_truth(pg_object, value, flag):
    pg_object.commit_status = types.SimpleNamespace(value=value)
    assert pg_object.connection.autocommit is flag


def test_commit_status_setter_errors(manual, capsys):
    manual.debug = True
    with pytest.raises(AttributeError):
        manual.commit_status = "auto_commit"
    manual.exec_cmd("SELECT 1")          # a transaction is now open
    capsys.readouterr()
    with pytest.raises(psycopg2.ProgrammingError, match="inside a transaction"):
        manual.commit_status = Commit_Status.auto_commit
    assert capsys.readouterr().out == ""
    assert manual.connection.autocommit is False


# -------------------------------------------------------------- isolation level

def test_isolation_getter_reads_the_server(pg_object, recorded):
    assert pg_object.isolation is Isolation_Status.read_committed
    cursor, = recorded.made
    assert cursor.query == b"SHOW transaction_isolation" and cursor.closed


@pytest.mark.parametrize("shown, member", [
    ("read uncommitted", Isolation_Status.read_uncommitted),
    ("  Read Committed\n", Isolation_Status.read_committed),
    ("REPEATABLE READ", Isolation_Status.repeatable_read),
    ("serializable ", Isolation_Status.serializable),
])
def test_isolation_getter_texts(pg_object, recorded, shown, member):
    recorded.shown = shown
    assert pg_object.isolation is member


def test_isolation_getter_unknown_text(pg_object, recorded, capsys):
    recorded.shown = "  Snapshot "
    pg_object.debug = True
    assert pg_object.isolation is None
    assert capsys.readouterr().out == "未知的事务隔离级别: snapshot\n"
    assert recorded.made[-1].closed


def test_isolation_getter_database_error(manual, recorded, capsys):
    with pytest.raises(psycopg2.Error):
        manual.exec_cmd("SELECT no_such_column")
    manual.debug = True
    capsys.readouterr()
    with pytest.raises(psycopg2.errors.InFailedSqlTransaction) as caught:
        manual.isolation
    assert capsys.readouterr().out == f"获取事务隔离级别失败: {caught.value}\n"
    assert recorded.made[-1].closed


def test_isolation_getter_on_closed_and_missing_connections(pg_object, capsys):
    pg_object.debug = True
    pg_object.connection.close()
    with pytest.raises(psycopg2.InterfaceError) as caught:
        pg_object.isolation
    assert capsys.readouterr().out == f"获取事务隔离级别失败: {caught.value}\n"
    pg_object.connection = None
    with pytest.raises(AttributeError):
        pg_object.isolation
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("member, text", [
    (Isolation_Status.read_uncommitted, "READ UNCOMMITTED"),
    (Isolation_Status.read_committed, "READ COMMITTED"),
    (Isolation_Status.repeatable_read, "REPEATABLE READ"),
    (Isolation_Status.serializable, "SERIALIZABLE"),
])
def test_isolation_setter(manual, recorded, capsys, member, text):
    manual.debug = True
    manual.isolation = member
    warning = ("警告: PostgreSQL实际上不支持READ UNCOMMITTED隔离级别，将自动转为READ COMMITTED\n"
               if member is Isolation_Status.read_uncommitted else "")
    assert capsys.readouterr().out == f"{warning}事务隔离级别已设置为: {text}\n"
    cursor, = recorded.made
    assert cursor.query == b"SET TRANSACTION ISOLATION LEVEL " + text.encode() and cursor.closed
    # It holds for the transaction it opened.
    assert manual.isolation is member
    manual.debug = False
    manual.connection.rollback()
    assert manual.isolation is Isolation_Status.read_committed


def test_isolation_setter_in_auto_commit_mode_changes_nothing(pg_object, capsys):
    pg_object.isolation = Isolation_Status.serializable   # the server only warns
    assert capsys.readouterr().out == ""
    assert pg_object.isolation is Isolation_Status.read_committed


def test_isolation_setter_after_a_query(manual, recorded, capsys):
    manual.exec_cmd("SELECT 1")
    manual.debug = True
    with pytest.raises(psycopg2.errors.ActiveSqlTransaction) as caught:
        manual.isolation = Isolation_Status.serializable
    assert capsys.readouterr().out == f"设置事务隔离级别失败: {caught.value}\n"
    assert recorded.made[-1].closed


@pytest.mark.parametrize("value", ["serializable", 4, None, Commit_Status.auto_commit])
def test_isolation_setter_refuses_other_values(pg_object, recorded, value):
    with pytest.raises(ValueError, match="^必须提供 isolation_status 枚举值$"):
        pg_object.isolation = value
    assert recorded.made == []


def test_isolation_setter_member_without_a_level_text(pg_object, recorded, monkeypatch):
    import qxpostgre.qxpostgre as module

    class Wider(enum.Enum):
        read_uncommitted, read_committed, repeatable_read, serializable, snapshot = range(5)

    # The setter looks the enum up in the module each time it runs.
    monkeypatch.setattr(module, "Isolation_Status", Wider)
    with pytest.raises(ValueError, match="^不支持的隔离级别: Wider.snapshot$") as caught:
        pg_object.isolation = Wider.snapshot
    assert isinstance(caught.value.__context__, KeyError)
    cursor, = recorded.made
    assert cursor.closed and cursor.query is None


def test_isolation_setter_needs_an_open_connection(pg_object):
    db = qx_postgresql()
    with pytest.raises(ValueError, match="^数据库连接不可用$"):
        db.isolation = Isolation_Status.serializable
    pg_object.connection.close()
    with pytest.raises(ValueError, match="^数据库连接不可用$"):
        pg_object.isolation = "not even checked"


def test_the_class_switch_gates_none_of_these(manual, capsys, monkeypatch):
    monkeypatch.setattr(qx_postgresql, "debug", True)
    manual.isolation = Isolation_Status.read_uncommitted
    manual.isolation
    manual.connection.rollback()
    manual.commit_status = Commit_Status.manual_commit
    assert capsys.readouterr().out == ""


@pytest.mark.leak
def test_commit_mode_and_isolation_leak_nothing(manual, assert_no_leak):
    def cycle():
        manual.isolation = Isolation_Status.repeatable_read
        manual.isolation
        manual.connection.rollback()
        manual.commit_status = Commit_Status.manual_commit
        manual.commit_status
        manual.startTransAction()
        manual.rollback()
        manual.connection.rollback()

    assert_no_leak(cycle, warmup=100)
