"""exec_language (None as NULL, fetch or commit, parameters) and quick_select
on a real database."""

import psycopg2
import psycopg2.extensions
import pytest

from qxpostgre.qxpostgre import Commit_Status

FAILED = "执行sql语句发生数据库错误: "


@pytest.fixture
def db(pg_object):
    with pg_object.connection.cursor() as cursor:
        cursor.execute("CREATE TABLE items (id int, a text, b text)")
        cursor.execute("INSERT INTO items VALUES (1, 'x', 'y'), (2, 'z', NULL), (3, 'w', 'v'),"
                       " (4, 'u', 't')")
        cursor.execute("CREATE VIEW item_ids AS SELECT id FROM items")
    return pg_object


def rows(db, query):
    with db.connection.cursor() as cursor:
        cursor.execute(query)
        return cursor.fetchall()


# ---------------------------------------------------------------- exec_language

def test_no_statement(db, capsys):
    first = db.exec_language(None)
    second = db.exec_language(None)
    assert first == [] and first is not second
    assert capsys.readouterr().out == "sql_language = null\n" * 2


@pytest.mark.parametrize("text, runs_as", [
    ("SELECT None", "SELECT NULL"),
    ("SELECT (None), None::int, x.None, None,None", "SELECT (NULL), NULL::int, x.NULL, NULL,NULL"),
    ("SELECT 'NoneSuch', 'None', 'a''None'", None),
    ("SELECT E'it\\'s None', e'\\\\', None", "SELECT E'it\\'s None', e'\\\\', NULL"),
    ("SELECT $$None$$, $q$ None $q$, $None$ None $None$, None",
     "SELECT $$None$$, $q$ None $q$, $None$ None $None$, NULL"),
    ('SELECT "None", "a""None", None', 'SELECT "None", "a""None", NULL'),
    ("SELECT 1 -- None\n, None", "SELECT 1 -- None\n, NULL"),
    ("SELECT /* None /* None */ None */ None", "SELECT /* None /* None */ None */ NULL"),
    ("SELECT Nonesuch, xNone, None_1, None2, a$None, none, NONE, 中None", None),
    ("SELECT $1None, None", "SELECT $1None, NULL"),
    ("SELECT 'unterminated None", None),
])
def test_none_becomes_null_outside_literals_identifiers_and_comments(db, capsys, text, runs_as):
    db.debug = True
    # Every text fails on the server, and the failure shows what was sent.
    with pytest.raises(psycopg2.Error):
        db.exec_language(text + "\n, 1/0")
    assert capsys.readouterr().out == f"{FAILED}{runs_as or text}\n, 1/0\n"


def test_literals_are_stored_as_written(db):
    db.exec_language("INSERT INTO items VALUES (5, None, 'NoneSuch')")
    db.exec_language("INSERT INTO items VALUES (6, $$None$$, E'None\\tNone')")
    assert rows(db, "SELECT a, b FROM items WHERE id >= 5 ORDER BY id") == [
        (None, "NoneSuch"), ("None", "None\tNone")]


def test_a_quoted_identifier_named_none(db):
    db.exec_language('CREATE TABLE "None" ("None" int, other int)')
    db.exec_language('INSERT INTO "None" ("None", other) VALUES (1, None)')
    assert db.exec_language('SELECT "None", other FROM "None"') == [(1, None)]


def test_parameters_are_not_rewritten(db):
    assert db.exec_language("SELECT %s, %s", (None, "None")) == [(None, "None")]
    assert db.exec_language("SELECT %(a)s", {"a": "None"}) == [("None",)]


def test_empty_parameters_are_still_parameters(db):
    # With parameters the driver formats the text, so %% stands for %.
    assert db.exec_language("SELECT '100%%'", ()) == [("100%",)]
    assert db.exec_language("SELECT '100%%'") == [("100%%",)]


@pytest.mark.parametrize("text, fetched", [
    ("  \n SELECT id FROM items ORDER BY id", [(1,), (2,), (3,), (4,)]),
    ("WITH n AS (SELECT 7) SELECT * FROM n", [(7,)]),
    ("selectivity_is_a_prefix_test", None),      # plain prefix: fetched, fails
    ("(SELECT 1)", []),
    ("/* note */ SELECT 1", []),
])
def test_what_is_fetched(db, text, fetched):
    if fetched is None:
        with pytest.raises(psycopg2.errors.UndefinedColumn):
            db.exec_language("SELECT " + text)
        return
    assert db.exec_language(text) == fetched


def test_returning_rows_are_discarded_but_committed(db, pg_admin, pg_database):
    assert db.exec_language("INSERT INTO items VALUES (9, 'r', 's') RETURNING id") == []
    assert rows(db, "SELECT id FROM items WHERE id = 9") == [(9,)]


def test_fetch_false_commits(db):
    db.commit_status = Commit_Status.manual_commit
    db.exec_cmd("INSERT INTO items VALUES (10, 'a', 'b')")    # earlier, not yet committed
    assert db.exec_language("SELECT 1", fetch=False) == []
    assert db.connection.info.transaction_status == psycopg2.extensions.TRANSACTION_STATUS_IDLE
    db.rollback()
    assert rows(db, "SELECT id FROM items WHERE id = 10") == [(10,)]


def test_a_forced_fetch_without_rows(db, capsys):
    db.commit_status = Commit_Status.manual_commit
    db.debug = True
    text = "INSERT INTO items VALUES (11, 'a', None)"
    with pytest.raises(psycopg2.ProgrammingError):
        db.exec_language(text, fetch=1)
    assert capsys.readouterr().out == f"{FAILED}INSERT INTO items VALUES (11, 'a', NULL)\n"
    db.connection.rollback()                     # not committed on that path
    assert rows(db, "SELECT id FROM items WHERE id = 11") == []


def test_a_fetch_keeps_the_transaction_open(db):
    db.commit_status = Commit_Status.manual_commit
    assert db.exec_language("SELECT 1") == [(1,)]
    assert db.connection.info.transaction_status == psycopg2.extensions.TRANSACTION_STATUS_INTRANS


def test_a_server_error_is_printed_only_with_debug(db, capsys):
    with pytest.raises(psycopg2.errors.UndefinedTable):
        db.exec_language("SELECT * FROM nowhere")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("statement, error", [(b"SELECT 1", TypeError), (42, AttributeError)])
def test_a_statement_that_is_not_text(db, capsys, statement, error):
    db.debug = True
    with pytest.raises(error):
        db.exec_language(statement)
    assert capsys.readouterr().out == ""


def test_no_connection(db, capsys):
    db.debug = True
    held, db.connection = db.connection, None
    try:
        with pytest.raises(AttributeError):
            db.exec_language("SELECT 1")
    finally:
        db.connection = held
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------- quick_select

def test_quick_select(db, capsys):
    db.debug = True
    assert sorted(db.quick_select("items")) == [(1, "x", "y"), (2, "z", None), (3, "w", "v"),
                                                (4, "u", "t")]
    assert capsys.readouterr().out == '执行查询: SELECT * FROM "items"\n'
    assert len(db.quick_select("items", 3)) == 3
    assert capsys.readouterr().out == '执行查询: SELECT * FROM "items" LIMIT 3\n'
    assert sorted(db.quick_select("item_ids")) == [(1,), (2,), (3,), (4,)]


@pytest.mark.parametrize("limit", [0, -5, None])
def test_no_positive_limit_reads_everything(db, limit):
    assert len(db.quick_select("items", limit)) == 4


def test_a_missing_relation(db, capsys):
    db.debug = True
    assert db.quick_select("nothing_here") is None
    assert capsys.readouterr().out == "表或视图 'nothing_here' 不存在\n"


def test_only_the_public_schema_counts(db):
    db.exec_cmd("CREATE SCHEMA side")
    db.exec_cmd("CREATE TABLE side.hidden (x int)")
    assert db.quick_select("hidden") is None


def test_letter_case_passes_the_test_but_not_the_query(db, capsys):
    db.debug = True
    with pytest.raises(psycopg2.errors.UndefinedTable) as caught:
        db.quick_select("Items")
    assert capsys.readouterr().out == ('执行查询: SELECT * FROM "Items"\n'
                                       f"快速查询失败: {caught.value}\n")


@pytest.mark.parametrize("name", ['items"; DROP TABLE items; --', "items; DELETE FROM items",
                                  "public.items", "it'ems"])
def test_a_hostile_name_reads_only_its_own_relation(db, name):
    assert db.quick_select(name) is None                 # no such relation
    db.exec_cmd(psycopg2.sql.SQL("CREATE TABLE {} (v text)").format(
        psycopg2.sql.Identifier(name)).as_string(db.connection))
    db.exec_language(psycopg2.sql.SQL("INSERT INTO {} VALUES ('mine')").format(
        psycopg2.sql.Identifier(name)).as_string(db.connection))
    assert db.quick_select(name) == [("mine",)]
    assert len(rows(db, "SELECT * FROM items")) == 4


def test_a_limit_that_is_not_a_number(db, capsys):
    db.debug = True
    with pytest.raises(TypeError):
        db.quick_select("items", "3")
    assert capsys.readouterr().out == ""


def test_a_closed_connection(db, capsys):
    db.debug = True
    db.connection.close()
    with pytest.raises(psycopg2.InterfaceError) as caught:
        db.quick_select("items")
    assert capsys.readouterr().out == f"快速查询失败: {caught.value}\n"


def test_quick_select_does_not_commit(db):
    db.commit_status = Commit_Status.manual_commit
    db.quick_select("items")
    assert db.connection.info.transaction_status == psycopg2.extensions.TRANSACTION_STATUS_INTRANS


# ---------------------------------------------------------------- leaks

@pytest.mark.leak
def test_exec_language_and_quick_select_leak_nothing(db, assert_no_leak):
    def cycle():
        db.exec_language("SELECT id, None, 'None' FROM items WHERE id > %s", (1,))
        db.exec_language("UPDATE items SET b = None WHERE id = %(id)s", {"id": 2})
        db.quick_select("items", 2)
        db.quick_select("nothing_here")

    assert_no_leak(cycle, repeat=100, warmup=100)
