"""The module as Python sees it: its namespace, its import inside and outside
the package, and the class frame of qx_postgresql."""

import enum
import inspect
import os
import shutil
import threading

import psycopg2.extensions
import psycopg2.pool
import pytest

import qxpostgre.dbstates as dbstates
from module_layout import assert_namespace
import qxpostgre.qxpostgre as qxpostgre
from qxpostgre.qxpostgre import qx_postgresql


def test_module_namespace_in_order():
    import psycopg2
    import re
    import threading
    import time

    assert_namespace(qxpostgre, ["re", "threading", "time", "psycopg2", "sql", "pool",
                                 "Sql_Status", "Commit_Status", "Isolation_Status", "__all__",
                                 "qx_postgresql"])
    assert qxpostgre.__name__ == "qxpostgre.qxpostgre"
    assert qxpostgre.__package__ == "qxpostgre"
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


def test_import_outside_a_package_fails(run_python, extension_file):
    result = run_python("""
        try:
            import qxpostgre
        except ImportError as e:
            print(type(e).__name__, e)
        """, folder=os.path.dirname(extension_file))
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
def test_import_in_another_package(run_python, tmp_path, extension_file, dbstates_source,
                                   expected):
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
        """, folder=str(tmp_path))
    assert result.stdout.strip().replace('"', "'") == expected, result.stderr


def test_import_opens_nothing(run_python):
    result = run_python("""
        import threading
        before = threading.active_count()
        import qxpostgre.qxpostgre as m
        print(threading.active_count() - before, m.qx_postgresql._connection_pool)
        """, folder="/")
    assert result.stdout.split() == ["0", "None"], result.stderr


# -------------------------------------------------------------- the class frame

def test_class_itself():
    assert type(qx_postgresql) is type
    assert qx_postgresql.__mro__ == (qx_postgresql, object)
    assert qx_postgresql.__doc__ is None
    assert qx_postgresql.__module__ == "qxpostgre.qxpostgre"
    assert qx_postgresql.__qualname__ == "qx_postgresql"
    assert not hasattr(qx_postgresql, "__slots__")
    ns = vars(qx_postgresql)
    assert list(ns)[:6] == ["__module__", "__annotations__", "_connection_pool",
                            "_healthcheck_thread", "_healthcheck_running", "debug"]
    assert qx_postgresql.__annotations__ == Twin.__annotations__
    assert [ns[name] for name in MEMBERS[:4]] == [vars(Twin)[name] for name in MEMBERS[:4]]


# The class as it would read in Python. A multi-line docstring stands here
# by its first line (MULTI_LINE); its layout is checked below.
class Twin:
    _connection_pool: psycopg2.pool.SimpleConnectionPool | None = None
    _healthcheck_thread: threading.Thread | None = None
    _healthcheck_running = False
    debug = False

    @classmethod
    def set_pool_debug(cls, debug: bool) -> None:
        """设置连接池调试模式（类级别）"""

    def set_connect_debug(self, debug: bool) -> None: ...

    @classmethod
    def initialize_pool(cls, minconn: int = 1, maxconn: int = 10, **kwargs):
        """初始化连接池"""

    @classmethod
    def start_healthcheckthread(cls, interval: float = 15.0):
        """启动连接池健康检查线程"""

    @classmethod
    def stop_healthcheckthread(cls):
        """停止连接池健康检查线程"""

    @classmethod
    def close_pool(cls):
        """关闭连接池"""

    def __init__(self, host: str | None = None, port: int | None = None,
                 user: str | None = None, password: str | None = None, charset: str = "utf8",
                 debug: bool = False, use_pool: bool = False): ...

    @classmethod
    def getInstance(cls, connect: psycopg2.extensions.connection | None = None, *,
                    host: str = None, port: int = None, user: str = None, password: str = None,
                    charset: str = "utf8", debug: bool = False) -> "qx_postgresql | None": ...

    def connect_server(self, commit_status: dbstates.Commit_Status
                       = dbstates.Commit_Status.auto_commit):
        """连接到服务器"""

    def setup(self, db_name: str, is_start_transaction: bool = False) -> None: ...

    def use_database(self, db_name: str) -> None:
        """使用指定数据库"""

    def exec_cmd(self, cmd: str) -> str | list[tuple[any, ...]] | None:
        """执行 PostgreSQL/MySQL 兼容命令，支持 psql 元命令和 MySQL 语法"""

    def exec_language(self, sql_language: str, params=None,
                      fetch=None) -> list[tuple[any, ...]] | None: ...

    @property
    def isolation(self) -> dbstates.Isolation_Status | None:
        """获取当前事务的隔离级别"""

    @isolation.setter
    def isolation(self, iso_status: dbstates.Isolation_Status):
        """设置事务隔离级别"""

    def quick_select(self, name: str, limit: int | None = None) -> list | None:
        """快速查询表或视图的内容"""

    def _handle_psql_meta_command(self, cmd: str) -> str | list[tuple[any, ...]] | None:
        """处理 psql 元命令（\\dt, \\c, \\d 等）"""

    def _handle_mysql_show_command(self, cmd: str) -> str | list[tuple[any, ...]] | None:
        """处理 MySQL SHOW 命令（转换为 PostgreSQL 查询）"""

    @property
    def commit_status(self) -> dbstates.Commit_Status:
        """获取当前提交模式（只读属性）"""

    @commit_status.setter
    def commit_status(self, status: dbstates.Commit_Status):
        """设置提交模式（可写属性）"""

    @property
    def current_db(self) -> str | None:
        """获取当前连接的数据库名"""

    @current_db.setter
    def current_db(self, db_name: str):
        """切换当前数据库"""

    def startTransAction(self) -> None: ...
    def commit(self) -> None: ...
    def rollback(self) -> None: ...

    @property
    def connect_status(self) -> dbstates.Sql_Status: ...

    def exists_db(self, database_name: str) -> bool: ...

    def create_database(self, database_name: str) -> None:
        """创建新数据库（PostgreSQL 专用）"""

    def exists_table(self, tb_name: str, schema: str = "public") -> bool:
        """检查表是否存在（PostgreSQL 专用）"""

    def showDatabases(self) -> list[str]:
        """列出所有数据库"""

    def showViews(self) -> list[str]:
        """列出当前数据库中的所有视图"""

    def showTables(self) -> list[str]: ...

    def exists_view(self, view_name: str, schema: str = "public") -> bool:
        """检查视图是否存在（PostgreSQL 专用）"""

    def drop_table(self, tb_name: str): ...

    def drop_database(self, db_name: str) -> None:
        """删除数据库"""

    def drop_view(self, view_name: str):
        """删除视图"""

    def getEncryAccountPassword(self, username: str) -> str:
        """获取PostgreSQL角色的密码（仅限有权限的用户）"""

    def resetPassword(self, new_password: str, username: str = None,
                      require_old_password: bool = False, old_password: str = None):
        """重置PostgreSQL用户密码"""

    def createAdminAccount(self, username: str, password: str) -> bool:
        """创建管理员账户"""

    def createOnlyReadAccount(self, username: str, password: str) -> bool:
        """创建只读账户"""

    def createDefaultAccount(self, username: str, password: str) -> bool:
        """创建默认权限账户"""

    def deleteAccountAnyWay(self, account_name: str) -> bool:
        """强制删除账户以及级联的数据"""

    def showAllAccountWithPermission(self) -> list:
        """显示所有账户及其权限"""

    @staticmethod
    def print_as_table(data: list, headers=None):
        """将列表数据打印为表格形式，支持嵌套数据结构"""

    def disconnect_server(self):
        """断开PostgreSQL服务器连接"""

    def __enter__(self):
        """上下文管理器入口"""

    def __exit__(self, exc_type, exc_val, exc_tb):
        """上下文管理器退出时自动关闭连接"""

    def _safe_disconnect(self):
        """安全的断开连接方法"""

    def __del__(self): ...


MULTI_LINE = {"set_pool_debug", "isolation", "isolation.setter", "quick_select",
              "create_database", "exists_table", "exists_view", "getEncryAccountPassword",
              "showAllAccountWithPermission", "print_as_table"}
FRAME = ("__module__", "__annotations__", "__dict__", "__weakref__", "__doc__")
MEMBERS = [name for name in vars(Twin) if name not in FRAME]


def functions(name, cls):
    """The functions behind a class entry, each with the name its docstring
    goes by, and the decorator that wraps them."""
    entry = vars(cls)[name]
    if isinstance(entry, property):
        return [(name, entry.fget), (name + ".setter", entry.fset)], property
    if isinstance(entry, (classmethod, staticmethod)):
        return [(name, entry.__func__)], type(entry)
    return [(name, entry)], None


def underlying(name):
    return functions(name, qx_postgresql)[0][0][1]


def test_members_in_definition_order():
    assert list(vars(qx_postgresql)) == list(vars(Twin))
    assert qx_postgresql.__annotations__ == Twin.__annotations__
    # Four class attributes and 49 members, a property's setter counted apart.
    setters = [n for n in MEMBERS if isinstance(vars(Twin)[n], property) and vars(Twin)[n].fset]
    assert (len(MEMBERS), len(setters)) == (4 + 46, 3)


@pytest.mark.parametrize("name", MEMBERS[4:])
def test_member_matches_the_python_class(name):
    ours, kind = functions(name, qx_postgresql)
    twins, twin_kind = functions(name, Twin)
    assert kind is twin_kind
    for (label, function), (_, twin) in zip(ours, twins):
        if twin is None:
            assert function is None, label
            continue
        assert function.__name__ == name
        assert function.__qualname__ == "qx_postgresql." + name
        assert function.__module__ == "qxpostgre.qxpostgre"
        assert inspect.signature(function) == inspect.signature(twin), label
        assert function.__defaults__ == twin.__defaults__, label
        assert function.__kwdefaults__ == twin.__kwdefaults__, label
        assert list(function.__annotations__.items()) == list(twin.__annotations__.items()), label
        if label in MULTI_LINE:
            assert function.__doc__.startswith("\n        " + twin.__doc__ + "\n\n        ")
        else:
            assert function.__doc__ == twin.__doc__, label


def test_multi_line_docstring_layout():
    for name in MULTI_LINE - {"isolation.setter"}:
        text = underlying(name).__doc__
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
        return [line.strip() for line in underlying(name).__doc__.split("\n")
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
    for name in MEMBERS[4:]:
        if name != "getInstance":
            assert underlying(name).__kwdefaults__ is None


def test_print_as_table_binds_no_object():
    db = qx_postgresql()
    assert db.print_as_table is qx_postgresql.print_as_table


def test_instances_shadow_the_class_switch():
    db = qx_postgresql(debug=True)
    assert db.debug is True and qx_postgresql.debug is False
    assert db._connection_pool is None
