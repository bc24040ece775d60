"""Database, table, view and role names that the server would read as other
names (cut at a NUL by the driver, at the identifier limit by the server) are
refused before anything is sent, by every method that puts one into a
statement; the objects they would have hit are checked from another
connection."""

import itertools

import psycopg2.extensions
import pytest
from psycopg2 import sql

_numbers = itertools.count()

NUL = "An identifier cannot contain NUL (0x00) characters."


def too_long(name):
    return (f"An identifier cannot be longer than 63 bytes in UTF-8 "
            f"(this one has {len(name.encode())}).")


def victim_and_attack(cut):
    """A name of an object, and a name that the server would read as it."""
    prefix = f"qx_name_{next(_numbers)}_"
    if cut == "nul":
        return prefix + "v", prefix + "v\x00_tmp"
    if cut == "long":
        victim = prefix.ljust(63, "x")
        return victim, victim + "_tmp"
    # 63 bytes of UTF-8 in far fewer characters; the server cuts whole characters.
    victim = prefix + "x" * ((63 - len(prefix)) % 2) + "é" * ((63 - len(prefix)) // 2)
    assert len(victim.encode()) == 63
    return victim, victim + "é"


def run(connection, statement, *names, params=None):
    with connection.cursor() as cursor:
        cursor.execute(sql.SQL(statement).format(*map(sql.Identifier, names)), params)
        return cursor.fetchall() if cursor.description else None


class Objects:
    """Makes the objects of each kind on the server and answers, from
    connections of its own, what exists; removes them afterwards."""

    def __init__(self, pg_server, pg_admin, pg_database):
        self.admin = pg_admin
        self.other = pg_server.connect(pg_database)
        self.other.autocommit = True
        self.databases, self.roles = [], []

    def make(self, kind, name):
        if kind == "table":
            run(self.other, "CREATE TABLE {} (x int)", name)
        elif kind == "view":
            run(self.other, "CREATE VIEW {} AS SELECT 1 AS x", name)
        elif kind == "database":
            run(self.admin, "CREATE DATABASE {}", name)
        elif kind == "role":
            verifier = psycopg2.extensions.encrypt_password("pw-1", name, scope=self.admin)
            run(self.admin, "CREATE ROLE {} LOGIN PASSWORD %s", name, params=(verifier,))
        self.adopt(kind, name)

    def adopt(self, kind, name):
        """Removes `name` afterwards, should it exist then."""
        (self.databases if kind == "database" else self.roles).append(name)

    def state(self, kind, name):
        """What a second connection sees of the object named `name`."""
        if kind in ("table", "view"):
            return run(self.other, "SELECT relkind FROM pg_class WHERE relname = %s",
                       params=(name,))
        if kind == "database":
            return run(self.admin, "SELECT datname FROM pg_database WHERE datname = %s",
                       params=(name,))
        return run(self.admin, "SELECT rolname, rolpassword FROM pg_authid WHERE rolname = %s",
                   params=(name,))

    def remove(self):
        self.other.close()
        for name in self.databases:
            run(self.admin, "DROP DATABASE IF EXISTS {} WITH (FORCE)", name)
        for name in self.roles:
            run(self.admin, "DROP ROLE IF EXISTS {}", name)


@pytest.fixture
def objects(pg_server, pg_admin, pg_database):
    made = Objects(pg_server, pg_admin, pg_database)
    yield made
    made.remove()


def set_current_db(db, name):
    db.current_db = name


# Each method, the kind of object its name stands for, and whether that
# object must exist beforehand (it would be hit) or not (it would be made).
METHODS = [
    ("drop_table", "table", True, lambda db, name: db.drop_table(name)),
    ("drop_view", "view", True, lambda db, name: db.drop_view(name)),
    ("quick_select", "table", True, lambda db, name: db.quick_select(name)),
    ("drop_database", "database", True, lambda db, name: db.drop_database(name)),
    ("exists_db", "database", True, lambda db, name: db.exists_db(name)),
    ("use_database", "database", True, lambda db, name: db.use_database(name)),
    ("setup", "database", True, lambda db, name: db.setup(name, True)),
    ("current_db", "database", True, set_current_db),
    ("create_database", "database", False, lambda db, name: db.create_database(name)),
    ("createAdminAccount", "role", False, lambda db, name: db.createAdminAccount(name, "pw")),
    ("createOnlyReadAccount", "role", False,
     lambda db, name: db.createOnlyReadAccount(name, "pw")),
    ("createDefaultAccount", "role", False,
     lambda db, name: db.createDefaultAccount(name, "pw")),
    ("deleteAccountAnyWay", "role", True, lambda db, name: db.deleteAccountAnyWay(name)),
    ("resetPassword", "role", True, lambda db, name: db.resetPassword("pw-2", username=name)),
    ("getEncryAccountPassword", "role", True,
     lambda db, name: db.getEncryAccountPassword(name)),
]


@pytest.mark.parametrize("cut", ["nul", "long", "long_utf8"])
@pytest.mark.parametrize("method, kind, existing, call", METHODS, ids=[m[0] for m in METHODS])
def test_a_name_read_as_another_is_refused_before_anything_is_sent(
        pg_object, pg_server, pg_database, objects, capsys, method, kind, existing, call, cut):
    victim, attack = victim_and_attack(cut)
    if existing:
        objects.make(kind, victim)
    else:
        objects.adopt(kind, victim)
    before = objects.state(kind, victim)
    connection = pg_object.connection
    pg_object.debug = True
    with pg_server.statement_log() as gained:
        start = len(gained())
        with pytest.raises(ValueError) as caught:
            call(pg_object, attack)
        sent = [line for line in gained()[start:].splitlines() if "statement:" in line]
    assert str(caught.value) == (NUL if cut == "nul" else too_long(attack))
    assert sent == []
    assert capsys.readouterr().out == ""
    assert objects.state(kind, victim) == before
    assert bool(before) is existing
    # The object kept its connection and its database.
    assert pg_object.connection is connection and not connection.closed
    assert pg_object._current_db == pg_database


def test_the_limit_is_the_servers(pg_object, pg_admin, objects):
    (limit,), = run(pg_admin, "SHOW max_identifier_length")
    assert limit == "63"
    name = "qx_name_é" * 7            # 70 bytes in 63 characters
    with pytest.raises(ValueError, match=r"\(this one has 70\)"):
        pg_object.create_database(name)
    name = name.encode()[:63].decode("utf-8", "ignore")
    name += "x" * (63 - len(name.encode()))
    objects.adopt("database", name)
    pg_object.create_database(name)
    assert objects.state("database", name) == [(name,)]
    assert pg_object.exists_db(name) is True
    pg_object.drop_database(name)
    assert objects.state("database", name) == []


def test_names_that_are_not_text_fail_as_before(pg_object):
    assert pg_object.exists_db(None) is False
    with pytest.raises(TypeError):
        pg_object.drop_table(7)
