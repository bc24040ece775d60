"""The module as Python sees it: its namespace, its import inside and outside
the package, and the class frame of qx_postgresql."""

import builtins
import enum
import inspect
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import qxpostgre.dbstates as dbstates
import qxpostgre.qxpostgre as qxpostgre
from qxpostgre.qxpostgre import qx_postgresql


def test_module_namespace_in_order():
    import psycopg2
    import re
    import threading
    import time

    names = list(vars(qxpostgre))
    standard = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                "__cached__", "__builtins__"]
    assert sorted(names[:8]) == sorted(standard)
    assert names[8:] == ["re", "threading", "time", "psycopg2", "sql", "pool", "Sql_Status",
                         "Commit_Status", "Isolation_Status", "__all__", "qx_postgresql"]
    assert qxpostgre.__name__ == "qxpostgre.qxpostgre"
    assert qxpostgre.__package__ == "qxpostgre"
    assert qxpostgre.__doc__ is None
    assert qxpostgre.__builtins__ is vars(builtins)
    assert qxpostgre.__cached__ is None
    assert qxpostgre.__all__ == ["qx_postgresql"]
    assert (qxpostgre.re, qxpostgre.threading, qxpostgre.time) == (re, threading, time)
    assert qxpostgre.psycopg2 is psycopg2
    assert qxpostgre.sql is psycopg2.sql and qxpostgre.pool is psycopg2.pool
    for enum_name in ("Sql_Status", "Commit_Status", "Isolation_Status"):
        assert getattr(qxpostgre, enum_name) is getattr(dbstates, enum_name)


def test_star_import_binds_only_the_class():
    namespace = {}
    exec("from qxpostgre.qxpostgre import *", namespace)
    assert [k for k in namespace if k != "__builtins__"] == ["qx_postgresql"]


def test_dbstates_enums():
    assert dbstates.__all__ == ["Sql_Status", "Commit_Status", "Isolation_Status"]
    members = {
        dbstates.Sql_Status: ["unconnected", "connected", "disconnected"],
        dbstates.Commit_Status: ["auto_commit", "manual_commit"],
        dbstates.Isolation_Status: ["read_uncommitted", "read_committed", "repeatable_read",
                                    "serializable"],
    }
    for cls, names in members.items():
        assert issubclass(cls, enum.Enum) and type(cls) is type(enum.Enum)
        assert cls.__module__ == "qxpostgre.dbstates"
        assert [m.name for m in cls] == names
        assert len({hash(m) for m in cls}) == len(names)
    assert bool(dbstates.Commit_Status.auto_commit.value)
    assert not bool(dbstates.Commit_Status.manual_commit.value)


# -------------------------------------------------------------- importing elsewhere

@pytest.fixture
def extension_file():
    return qxpostgre.__file__


def run_python(code, path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([path] + sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, cwd=path)


def test_import_outside_a_package_fails(extension_file):
    result = run_python("""
        try:
            import qxpostgre
        except ImportError as e:
            print(type(e).__name__, e)
        """, os.path.dirname(extension_file))
    assert result.stdout.strip() == "ImportError attempted relative import with no known parent package"


@pytest.mark.parametrize("dbstates_source, expected", [
    ("", "ModuleNotFoundError No module named 'pkg.dbstates'"),
    ("import enum\nclass Sql_Status(enum.Enum):\n    x = 1\n",
     "NameError name 'Commit_Status' is not defined"),
    ("import enum\n"
     "class Commit_Status(enum.Enum):\n    manual_commit = 0\n"
     "class Isolation_Status(enum.Enum):\n    x = 1\n"
     "class Sql_Status(enum.Enum):\n    x = 1\n",
     "AttributeError auto_commit"),
    ("import enum\n__all__ = ['Commit_Status', 'Isolation_Status']\n"
     "class Commit_Status(enum.Enum):\n    auto_commit = 1\n"
     "class Isolation_Status(enum.Enum):\n    x = 1\n"
     "class Sql_Status(enum.Enum):\n    x = 1\n",
     "NameError name 'Sql_Status' is not defined"),
    ("import enum\n_hidden = 1\n"
     "class Commit_Status(enum.Enum):\n    auto_commit = 'yes'\n"
     "class Isolation_Status(enum.Enum):\n    x = 1\n"
     "class Sql_Status(enum.Enum):\n    x = 1\n",
     "ok pkg.qxpostgre pkg False"),
], ids=["no dbstates", "no Commit_Status", "no auto_commit", "__all__ without Sql_Status",
        "public names"])
def test_import_in_another_package(tmp_path, extension_file, dbstates_source, expected):
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copy(extension_file, package / os.path.basename(extension_file))
    if dbstates_source:
        (package / "dbstates.py").write_text(dbstates_source)
    result = run_python("""
        try:
            import pkg.qxpostgre as m
            print("ok", m.__name__, m.__package__, hasattr(m, "_hidden"))
        except Exception as e:
            print(type(e).__name__, e)
        """, str(tmp_path))
    assert result.stdout.strip().replace('"', "'") == expected, result.stderr


def test_import_opens_nothing(extension_file):
    result = run_python("""
        import threading
        before = threading.active_count()
        import qxpostgre.qxpostgre as m
        print(threading.active_count() - before, m.qx_postgresql._connection_pool)
        """, "/")
    assert result.stdout.split() == ["0", "None"], result.stderr


# -------------------------------------------------------------- the class frame

def test_class_itself():
    import psycopg2.pool
    import threading

    assert type(qx_postgresql) is type
    assert qx_postgresql.__mro__ == (qx_postgresql, object)
    assert qx_postgresql.__doc__ is None
    assert qx_postgresql.__module__ == "qxpostgre.qxpostgre"
    assert qx_postgresql.__qualname__ == "qx_postgresql"
    assert not hasattr(qx_postgresql, "__slots__")
    ns = vars(qx_postgresql)
    assert list(ns)[:6] == ["__module__", "__annotations__", "_connection_pool",
                            "_healthcheck_thread", "_healthcheck_running", "debug"]
    assert qx_postgresql.__annotations__ == {
        "_connection_pool": psycopg2.pool.SimpleConnectionPool | None,
        "_healthcheck_thread": threading.Thread | None,
    }
    assert (ns["_connection_pool"], ns["_healthcheck_thread"], ns["_healthcheck_running"],
            ns["debug"]) == (None, None, False, False)


# name, decorator, signature as inspect shows it, docstring (None, the text, or
# the first line of a multi-line one)
MEMBERS = [
    ("set_pool_debug", classmethod, "(cls, debug: bool) -> None", "设置连接池调试模式（类级别）"),
    ("set_connect_debug", None, "(self, debug: bool) -> None", None),
    ("initialize_pool", classmethod, "(cls, minconn: int = 1, maxconn: int = 10, **kwargs)",
     "初始化连接池"),
    ("start_healthcheckthread", classmethod, "(cls, interval: float = 15.0)",
     "启动连接池健康检查线程"),
    ("stop_healthcheckthread", classmethod, "(cls)", "停止连接池健康检查线程"),
    ("close_pool", classmethod, "(cls)", "关闭连接池"),
    ("__init__", None,
     "(self, host: str | None = None, port: int | None = None, user: str | None = None, "
     "password: str | None = None, charset: str = 'utf8', debug: bool = False, "
     "use_pool: bool = False)", None),
    ("getInstance", classmethod,
     "(cls, connect: psycopg2.extensions.connection | None = None, *, host: str = None, "
     "port: int = None, user: str = None, password: str = None, charset: str = 'utf8', "
     "debug: bool = False) -> 'qx_postgresql | None'", None),
    ("connect_server", None,
     "(self, commit_status: qxpostgre.dbstates.Commit_Status = <Commit_Status.auto_commit: 1>)",
     "连接到服务器"),
    ("setup", None, "(self, db_name: str, is_start_transaction: bool = False) -> None", None),
    ("use_database", None, "(self, db_name: str) -> None", "使用指定数据库"),
    ("exec_cmd", None, "(self, cmd: str) -> str | list[tuple[any, ...]] | None",
     "执行 PostgreSQL/MySQL 兼容命令，支持 psql 元命令和 MySQL 语法"),
    ("exec_language", None,
     "(self, sql_language: str, params=None, fetch=None) -> list[tuple[any, ...]] | None", None),
    ("isolation", property, "(self) -> qxpostgre.dbstates.Isolation_Status | None",
     "获取当前事务的隔离级别"),
    ("quick_select", None, "(self, name: str, limit: int | None = None) -> list | None",
     "快速查询表或视图的内容"),
    ("_handle_psql_meta_command", None, "(self, cmd: str) -> str | list[tuple[any, ...]] | None",
     "处理 psql 元命令（\\dt, \\c, \\d 等）"),
    ("_handle_mysql_show_command", None, "(self, cmd: str) -> str | list[tuple[any, ...]] | None",
     "处理 MySQL SHOW 命令（转换为 PostgreSQL 查询）"),
    ("commit_status", property, "(self) -> qxpostgre.dbstates.Commit_Status",
     "获取当前提交模式（只读属性）"),
    ("current_db", property, "(self) -> str | None", "获取当前连接的数据库名"),
    ("startTransAction", None, "(self) -> None", None),
    ("commit", None, "(self) -> None", None),
    ("rollback", None, "(self) -> None", None),
    ("connect_status", property, "(self) -> qxpostgre.dbstates.Sql_Status", None),
    ("exists_db", None, "(self, database_name: str) -> bool", None),
    ("create_database", None, "(self, database_name: str) -> None", "创建新数据库（PostgreSQL 专用）"),
    ("exists_table", None, "(self, tb_name: str, schema: str = 'public') -> bool",
     "检查表是否存在（PostgreSQL 专用）"),
    ("showDatabases", None, "(self) -> list[str]", "列出所有数据库"),
    ("showViews", None, "(self) -> list[str]", "列出当前数据库中的所有视图"),
    ("showTables", None, "(self) -> list[str]", None),
    ("exists_view", None, "(self, view_name: str, schema: str = 'public') -> bool",
     "检查视图是否存在（PostgreSQL 专用）"),
    ("drop_table", None, "(self, tb_name: str)", None),
    ("drop_database", None, "(self, db_name: str) -> None", "删除数据库"),
    ("drop_view", None, "(self, view_name: str)", "删除视图"),
    ("getEncryAccountPassword", None, "(self, username: str) -> str",
     "获取PostgreSQL角色的密码（仅限有权限的用户）"),
    ("resetPassword", None,
     "(self, new_password: str, username: str = None, require_old_password: bool = False, "
     "old_password: str = None)", "重置PostgreSQL用户密码"),
    ("createAdminAccount", None, "(self, username: str, password: str) -> bool", "创建管理员账户"),
    ("createOnlyReadAccount", None, "(self, username: str, password: str) -> bool", "创建只读账户"),
    ("createDefaultAccount", None, "(self, username: str, password: str) -> bool",
     "创建默认权限账户"),
    ("deleteAccountAnyWay", None, "(self, account_name: str) -> bool", "强制删除账户以及级联的数据"),
    ("showAllAccountWithPermission", None, "(self) -> list", "显示所有账户及其权限"),
    ("print_as_table", staticmethod, "(data: list, headers=None)",
     "将列表数据打印为表格形式，支持嵌套数据结构"),
    ("disconnect_server", None, "(self)", "断开PostgreSQL服务器连接"),
    ("__enter__", None, "(self)", "上下文管理器入口"),
    ("__exit__", None, "(self, exc_type, exc_val, exc_tb)", "上下文管理器退出时自动关闭连接"),
    ("_safe_disconnect", None, "(self)", "安全的断开连接方法"),
    ("__del__", None, "(self)", None),
]

MULTI_LINE = {"set_pool_debug", "isolation", "quick_select", "create_database", "exists_table",
              "exists_view", "getEncryAccountPassword", "showAllAccountWithPermission",
              "print_as_table"}


def underlying(name):
    """The function behind a class entry and the decorator that wraps it."""
    entry = vars(qx_postgresql)[name]
    if isinstance(entry, property):
        return entry.fget, property
    if isinstance(entry, (classmethod, staticmethod)):
        return entry.__func__, type(entry)
    return entry, None


def test_members_in_definition_order():
    ns = list(vars(qx_postgresql))
    members = ns[6:ns.index("__del__") + 1]
    assert members == [name for name, *_ in MEMBERS]
    assert ns[ns.index("__del__") + 1:] == ["__dict__", "__weakref__", "__doc__"]


@pytest.mark.parametrize("name, decorator, signature, doc", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_member(name, decorator, signature, doc):
    function, kind = underlying(name)
    assert kind is decorator
    assert function.__name__ == name
    assert function.__qualname__ == "qx_postgresql." + name
    assert function.__module__ == "qxpostgre.qxpostgre"
    assert str(inspect.signature(function)) == signature
    annotations = function.__annotations__
    parameters = inspect.signature(function).parameters.values()
    assert list(annotations) == [p.name for p in parameters if p.annotation is not p.empty] + (
        ["return"] if "return" in annotations else [])
    if name in MULTI_LINE:
        assert function.__doc__.startswith("\n        " + doc + "\n\n        ")
    else:
        assert function.__doc__ == doc


def test_multi_line_docstring_layout():
    for name in MULTI_LINE:
        text = underlying(name)[0].__doc__
        assert text.startswith("\n") and text.endswith("\n        "), name
        lines = text.split("\n")[1:-1]
        for i, line in enumerate(lines):
            indent = len(line) - len(line.lstrip(" "))
            assert line == "" or indent in (8, 12, 16), (name, line)
            if i and indent == 8:
                # the first line, the note and each section stand apart
                assert lines[i - 1] == "", (name, line)
            if line == "":
                assert lines[i - 1] and lines[i + 1].startswith(" " * 8), name


def test_sections_of_multi_line_docstrings():
    def sections(name):
        return [line.strip() for line in underlying(name)[0].__doc__.split("\n")
                if line.startswith("        ") and line[8:9] not in ("", " ") and line.strip().endswith(":")]

    assert sections("set_pool_debug") == ["Args:"]
    assert sections("isolation") == ["Returns:"]
    assert sections("quick_select") == ["Args:", "Returns:", "Raises:"]
    assert sections("exists_table") == ["Args:", "Returns:"]
    assert sections("exists_view") == ["Args:", "Returns:", "Example:"]
    assert sections("getEncryAccountPassword") == ["Args:", "Returns:", "Raises:"]
    assert sections("showAllAccountWithPermission") == ["Returns:"]
    assert sections("print_as_table") == ["参数:"]
    levels = [line[16:] for line in qx_postgresql.isolation.__doc__.split("\n")
              if line.startswith(" " * 16)]
    assert [level.split("（")[0].strip() for level in levels] == [
        "read uncommitted", "read committed", "repeatable read", "serializable"]
    setter = qx_postgresql.isolation.fset.__doc__
    assert setter.startswith("\n        设置事务隔离级别\n\n        Args:\n            iso_status")
    assert "Raises:\n            psycopg2.Error" in setter and "            ValueError" in setter


def test_properties():
    ns = vars(qx_postgresql)
    for name, setter_param, setter_doc in [("isolation", "iso_status", None),
                                           ("commit_status", "status", "设置提交模式（可写属性）"),
                                           ("current_db", "db_name", "切换当前数据库")]:
        prop = ns[name]
        assert list(ns).count(name) == 1
        assert prop.fset.__name__ == name and prop.fset.__qualname__ == "qx_postgresql." + name
        assert list(inspect.signature(prop.fset).parameters) == ["self", setter_param]
        if setter_doc:
            assert prop.fset.__doc__ == setter_doc
        assert prop.__doc__ == prop.fget.__doc__
    assert ns["isolation"].fset.__annotations__ == {"iso_status": dbstates.Isolation_Status}
    assert ns["commit_status"].fset.__annotations__ == {"status": dbstates.Commit_Status}
    assert ns["current_db"].fset.__annotations__ == {"db_name": str}
    assert ns["connect_status"].fset is None


def test_defaults_are_the_objects_of_class_creation():
    assert qx_postgresql.connect_server.__defaults__[0] is dbstates.Commit_Status.auto_commit
    assert qx_postgresql.getInstance.__kwdefaults__ == {
        "host": None, "port": None, "user": None, "password": None, "charset": "utf8",
        "debug": False}
    assert qx_postgresql.getInstance.__annotations__["return"] == "qx_postgresql | None"
    assert qx_postgresql.exec_language.__annotations__.keys() == {"sql_language", "return"}
    assert qx_postgresql.initialize_pool.__annotations__.keys() == {"minconn", "maxconn"}
    assert qx_postgresql.close_pool.__annotations__ == {}
    assert qx_postgresql.__del__.__annotations__ == {}
    # Only getInstance has keyword defaults.
    for name, *_ in MEMBERS:
        if name != "getInstance":
            assert underlying(name)[0].__kwdefaults__ is None


def test_print_as_table_binds_no_object():
    db = qx_postgresql()
    assert db.print_as_table is qx_postgresql.print_as_table


def test_instances_shadow_the_class_switch():
    db = qx_postgresql(debug=True)
    assert db.debug is True and qx_postgresql.debug is False
    assert db._connection_pool is None
