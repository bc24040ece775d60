// The members of qx_postgresql as the class reads in Python: each one's
// `def` line and docstring, and the body behind it, grouped by the file that
// implements it. class_body.cpp puts them into the class in definition
// order. A property's getter and setter are declared under its name.
#pragma once

#include "support.hpp"

namespace qxpg {

// connection.cpp: construction, connecting, status, disconnecting

inline constexpr qx::Def set_connect_debug_def{"def set_connect_debug(self, debug: bool) -> None"};
// The def object is itself a template argument of Args, so it has to be a constant, and inline
// makes it one entity in every source file that includes this header. Bodies fetch arguments by
// the names written in the def text, as pool.cpp does with a["debug"], so a renamed parameter must
// be renamed in its body too.
py::object set_connect_debug(qx::Args<set_connect_debug_def> a);

// The adjacent literals join into one line of Python, so the space that ends each piece is part of
// the signature. Every parameter has a default, and use_pool is off unless asked for.
inline constexpr qx::Def init_def{
    "def __init__(self, host: str | None = None, port: int | None = None, "
    "user: str | None = None, password: str | None = None, charset: str = 'utf8', "
    "debug: bool = False, use_pool: bool = False)"};
py::object init(qx::Args<init_def> a);

// The bare * makes everything after connect keyword-only: getInstance(conn) and
// getInstance(host='h') fit the signature, getInstance(None, 'h') does not. Unlike __init__, it
// accepts no use_pool. The class name in the return annotation is quoted because Python has not
// bound it yet while the class body runs.
inline constexpr qx::Def getInstance_def{
    "def getInstance(cls, connect: psycopg2.extensions.connection | None = None, *, "
    "host: str = None, port: int = None, user: str = None, password: str = None, "
    "charset: str = 'utf8', debug: bool = False) -> 'qx_postgresql | None'"};
py::object getInstance(qx::Args<getInstance_def> a);

// The default is an expression rather than a literal, so Commit_Status must be resolvable when
// this def is evaluated.
inline constexpr qx::Def connect_server_def{
    "def connect_server(self, commit_status: Commit_Status = Commit_Status.auto_commit)", "连接到服务器"};
py::object connect_server(qx::Args<connect_server_def> a);

inline constexpr qx::Def connect_status_def{"def connect_status(self) -> Sql_Status"};
py::object connect_status(qx::Args<connect_status_def> a);

inline constexpr qx::Def disconnect_server_def{"def disconnect_server(self)", "断开PostgreSQL服务器连接"};
py::object disconnect_server(qx::Args<disconnect_server_def> a);

inline constexpr qx::Def enter_def{"def __enter__(self)", "上下文管理器入口"};
py::object enter(qx::Args<enter_def> a);

// Python passes None for all three arguments when the block ends normally. A true return value
// would swallow the exception that ended the block, so what the body returns matters.
inline constexpr qx::Def exit_def{
    "def __exit__(self, exc_type, exc_val, exc_tb)", "上下文管理器退出时自动关闭连接"};
py::object exit(qx::Args<exit_def> a);

// The C++ name drops the leading underscore that the Python name carries; search for both when
// renaming.
inline constexpr qx::Def safe_disconnect_def{"def _safe_disconnect(self)", "安全的断开连接方法"};
py::object safe_disconnect(qx::Args<safe_disconnect_def> a);

// Python also finalizes an object whose __init__ raised, so attributes set there may be absent.
// Exceptions that leave __del__ are reported but never reach a caller.
inline constexpr qx::Def del_def{"def __del__(self)"};
py::object del(qx::Args<del_def> a);

// pool.cpp: the class-level pool and its health check

inline constexpr qx::Def set_pool_debug_def{
    "def set_pool_debug(cls, debug: bool) -> None",
    "\n"
    "        设置连接池调试模式（类级别）\n"
    "\n"
    "        Args:\n"
    "            debug: 是否启用连接池的调试输出\n"
    "        "};
// Stores the flag on the class and prints a line only when it reads back true, so switching off is
// silent. A later initialize_pool overwrites it with its own debug keyword: set_pool_debug(True)
// followed by a call without debug ends with False.
py::object set_pool_debug(qx::Args<set_pool_debug_def> a);

// host, user and password must be among the keywords, or ValueError is raised. A missing port gets
// default_port, and charset='utf8' is passed on as client_encoding='utf8'; whatever else is given
// goes to psycopg2 unchanged.
inline constexpr qx::Def initialize_pool_def{
    "def initialize_pool(cls, minconn: int = " QXPG_TEXT(QXPG_DEFAULT_MINCONN) ", "
    "maxconn: int = " QXPG_TEXT(QXPG_DEFAULT_MAXCONN) ", **kwargs)",
    "初始化连接池"};
// Holds the pool lock throughout and closes an existing pool before checking the keywords, so a
// refused call leaves the class without a pool. The parameters are saved in _connection_params
// before the new pool is built, which lets the health check try again after a failed connection.
py::object initialize_pool(qx::Args<initialize_pool_def> a);

// The loop probes first and sleeps afterwards, so 15.0 means one probe at once and then a pause of
// 15 seconds after each probe ends, not a fixed 15-second beat.
inline constexpr qx::Def start_healthcheckthread_def{
    "def start_healthcheckthread(cls, interval: float = 15.0)", "启动连接池健康检查线程"};
// While a check thread is alive, another call changes nothing, not even the interval. The thread
// is stored on the class before it starts, because the loop ends as soon as the stored thread is
// not its own.
py::object start_healthcheckthread(qx::Args<start_healthcheckthread_def> a);

inline constexpr qx::Def stop_healthcheckthread_def{
    "def stop_healthcheckthread(cls)", "停止连接池健康检查线程"};
// Clears the running flag before joining, since the loop looks at it only between pauses. The join
// is bounded by healthcheck_stop_wait; a loop in a longer pause outlives this call and ends when
// it wakes.
py::object stop_healthcheckthread(qx::Args<stop_healthcheckthread_def> a);

inline constexpr qx::Def close_pool_def{"def close_pool(cls)", "关闭连接池"};
// Takes the pool lock, which the same thread may already hold, as initialize_pool does. The class
// forgets the pool even if closing it fails; an ordinary error is printed in debug mode and not
// raised. The saved parameters stay, so a running health check builds a new pool at its next
// probe: stop the check first if the pool is to stay closed.
py::object close_pool(qx::Args<close_pool_def> a);

// database.cpp: database selection

inline constexpr qx::Def setup_def{"def setup(self, db_name: str, is_start_transaction: bool = False) -> None"};
py::object setup(qx::Args<setup_def> a);

inline constexpr qx::Def use_database_def{
    "def use_database(self, db_name: str) -> None", "使用指定数据库"};
py::object use_database(qx::Args<use_database_def> a);

inline constexpr qx::Def current_db_get_def{"def current_db(self) -> str | None", "获取当前连接的数据库名"};
py::object current_db_get(qx::Args<current_db_get_def> a);

// Getter and setter share the Python name current_db, so only the C++ names tell them apart.
// Python discards what a setter returns: an assignment can report failure only by raising.
inline constexpr qx::Def current_db_set_def{"def current_db(self, db_name: str)", "切换当前数据库"};
py::object current_db_set(qx::Args<current_db_set_def> a);

// transactions.cpp: transactions, commit mode, isolation level

inline constexpr qx::Def isolation_get_def{
    "def isolation(self) -> Isolation_Status | None",
    "\n"
    "        获取当前事务的隔离级别\n"
    "\n"
    "        Returns:\n"
    "            Isolation_Status: 当前事务的隔离级别，对应服务器返回的级别文本:\n"
    "                read uncommitted（PostgreSQL 实际上并不支持，按 read committed 执行）\n"
    "                read committed\n"
    "                repeatable read\n"
    "                serializable\n"
    "        "};
py::object isolation_get(qx::Args<isolation_get_def> a);

// The newlines and eight-space indents are part of the docstring. Python's help() strips the
// smallest common indent, so a line starting with four spaces would leave the others shifted by
// four.
inline constexpr qx::Def isolation_set_def{
    "def isolation(self, iso_status: Isolation_Status)",
    "\n"
    "        设置事务隔离级别\n"
    "\n"
    "        Args:\n"
    "            iso_status: 要设置的隔离级别（Isolation_Status 枚举值）\n"
    "\n"
    "        Raises:\n"
    "            psycopg2.Error: 设置隔离级别失败时\n"
    "            ValueError: 隔离级别无效或数据库连接不可用时\n"
    "        "};
py::object isolation_set(qx::Args<isolation_set_def> a);

inline constexpr qx::Def commit_status_get_def{
    "def commit_status(self) -> Commit_Status", "获取当前提交模式（只读属性）"};
py::object commit_status_get(qx::Args<commit_status_get_def> a);

inline constexpr qx::Def commit_status_set_def{
    "def commit_status(self, status: Commit_Status)", "设置提交模式（可写属性）"};
py::object commit_status_set(qx::Args<commit_status_set_def> a);

inline constexpr qx::Def startTransAction_def{"def startTransAction(self) -> None"};
py::object startTransAction(qx::Args<startTransAction_def> a);

inline constexpr qx::Def commit_def{"def commit(self) -> None"};
py::object commit(qx::Args<commit_def> a);

inline constexpr qx::Def rollback_def{"def rollback(self) -> None"};
py::object rollback(qx::Args<rollback_def> a);

// commands.cpp: the command interpreter

inline constexpr qx::Def exec_cmd_def{
    "def exec_cmd(self, cmd: str) -> str | list[tuple[any, ...]] | None",
    "执行 PostgreSQL/MySQL 兼容命令，支持 psql 元命令和 MySQL 语法"};
py::object exec_cmd(qx::Args<exec_cmd_def> a);

// The doubled backslashes are C++ escapes: the docstring itself holds \dt with a single one.
inline constexpr qx::Def handle_psql_meta_command_def{
    "def _handle_psql_meta_command(self, cmd: str) -> str | list[tuple[any, ...]] | None",
    "处理 psql 元命令（\\dt, \\c, \\d 等）"};
py::object handle_psql_meta_command(qx::Args<handle_psql_meta_command_def> a);

inline constexpr qx::Def handle_mysql_show_command_def{
    "def _handle_mysql_show_command(self, cmd: str) -> str | list[tuple[any, ...]] | None",
    "处理 MySQL SHOW 命令（转换为 PostgreSQL 查询）"};
py::object handle_mysql_show_command(qx::Args<handle_mysql_show_command_def> a);

// direct_sql.cpp: direct execution and quick selection

inline constexpr qx::Def exec_language_def{
    "def exec_language(self, sql_language: str, params=None, "
    "fetch=None) -> list[tuple[any, ...]] | None"};
py::object exec_language(qx::Args<exec_language_def> a);

inline constexpr qx::Def quick_select_def{
    "def quick_select(self, name: str, limit: int | None = None) -> list | None",
    "\n"
    "        快速查询表或视图的内容\n"
    "\n"
    "        Args:\n"
    "            name: 表名或视图名\n"
    "            limit: 返回的最大行数，为 None 时返回全部行\n"
    "\n"
    "        Returns:\n"
    "            list: 由行元组组成的列表，查询失败时返回 None\n"
    "\n"
    "        Raises:\n"
    "            psycopg2.Error: 数据库操作出错时\n"
    "        "};
py::object quick_select(qx::Args<quick_select_def> a);

// catalogue.cpp: listings and existence tests

inline constexpr qx::Def exists_db_def{"def exists_db(self, database_name: str) -> bool"};
py::object exists_db(qx::Args<exists_db_def> a);

inline constexpr qx::Def exists_table_def{
    "def exists_table(self, tb_name: str, schema: str = 'public') -> bool",
    "\n"
    "        检查表是否存在（PostgreSQL 专用）\n"
    "\n"
    "        Args:\n"
    "            tb_name: 表名（按小写比较）\n"
    "            schema: 模式名，默认为 'public'\n"
    "\n"
    "        Returns:\n"
    "            bool: 表存在时返回 True，否则返回 False\n"
    "        "};
py::object exists_table(qx::Args<exists_table_def> a);

inline constexpr qx::Def showDatabases_def{"def showDatabases(self) -> list[str]", "列出所有数据库"};
py::object showDatabases(qx::Args<showDatabases_def> a);

// PostgreSQL keeps views per database but the list of databases per cluster, so this answer
// depends on the current connection while that of showDatabases need not.
inline constexpr qx::Def showViews_def{"def showViews(self) -> list[str]", "列出当前数据库中的所有视图"};
py::object showViews(qx::Args<showViews_def> a);

inline constexpr qx::Def showTables_def{"def showTables(self) -> list[str]"};
py::object showTables(qx::Args<showTables_def> a);

inline constexpr qx::Def exists_view_def{
    "def exists_view(self, view_name: str, schema: str = 'public') -> bool",
    "\n"
    "        检查视图是否存在（PostgreSQL 专用）\n"
    "\n"
    "        Args:\n"
    "            view_name: 视图名（按小写比较）\n"
    "            schema: 模式名，默认为 'public'\n"
    "\n"
    "        Returns:\n"
    "            bool: 视图存在时返回 True，否则返回 False\n"
    "\n"
    "        Example:\n"
    "            db.exists_view('user_summary')\n"
    "            db.exists_view('user_summary', schema='report')\n"
    "        "};
py::object exists_view(qx::Args<exists_view_def> a);

// databases.cpp: creation and removal

inline constexpr qx::Def create_database_def{
    "def create_database(self, database_name: str) -> None",
    "\n"
    "        创建新数据库（PostgreSQL 专用）\n"
    "\n"
    "        注意: 该操作不能在事务块内执行，执行期间会临时切换到自动提交模式\n"
    "\n"
    "        Args:\n"
    "            database_name: 要创建的数据库名\n"
    "        "};
py::object create_database(qx::Args<create_database_def> a);

inline constexpr qx::Def drop_table_def{"def drop_table(self, tb_name: str)"};
py::object drop_table(qx::Args<drop_table_def> a);

// PostgreSQL refuses DROP DATABASE inside a transaction block and from a session connected to that
// same database, so the statement needs an autocommit connection to another one.
inline constexpr qx::Def drop_database_def{
    "def drop_database(self, db_name: str) -> None", "删除数据库"};
py::object drop_database(qx::Args<drop_database_def> a);

inline constexpr qx::Def drop_view_def{"def drop_view(self, view_name: str)", "删除视图"};
py::object drop_view(qx::Args<drop_view_def> a);

// accounts.cpp: role administration

inline constexpr qx::Def getEncryAccountPassword_def{
    "def getEncryAccountPassword(self, username: str) -> str",
    "\n"
    "        获取PostgreSQL角色的密码（仅限有权限的用户）\n"
    "\n"
    "        Args:\n"
    "            username: 要查询的角色名\n"
    "\n"
    "        Returns:\n"
    "            str: 角色的密码哈希字符串\n"
    "\n"
    "        Raises:\n"
    "            ValueError: 角色不存在时\n"
    "            psycopg2.Error: 数据库错误或权限不足时\n"
    "        "};
py::object getEncryAccountPassword(qx::Args<getEncryAccountPassword_def> a);

// The flag stands before the old password, which matters for positional calls:
// resetPassword('new', 'bob', 'old') puts 'old' into require_old_password and leaves old_password
// at None. Naming the last two arguments avoids this.
inline constexpr qx::Def resetPassword_def{
    "def resetPassword(self, new_password: str, username: str = None, "
    "require_old_password: bool = False, old_password: str = None)",
    "重置PostgreSQL用户密码"};
py::object resetPassword(qx::Args<resetPassword_def> a);

// This and the two account creators below take the same two strings in the same order, so swapped
// arguments raise no type error.
inline constexpr qx::Def createAdminAccount_def{
    "def createAdminAccount(self, username: str, password: str) -> bool", "创建管理员账户"};
py::object createAdminAccount(qx::Args<createAdminAccount_def> a);

inline constexpr qx::Def createOnlyReadAccount_def{
    "def createOnlyReadAccount(self, username: str, password: str) -> bool", "创建只读账户"};
py::object createOnlyReadAccount(qx::Args<createOnlyReadAccount_def> a);

inline constexpr qx::Def createDefaultAccount_def{
    "def createDefaultAccount(self, username: str, password: str) -> bool", "创建默认权限账户"};
py::object createDefaultAccount(qx::Args<createDefaultAccount_def> a);

// PostgreSQL refuses to drop a role while it owns objects or holds privileges in any database of
// the cluster. Ownership can be cleared only from within the database concerned, so one connection
// may not be enough.
inline constexpr qx::Def deleteAccountAnyWay_def{
    "def deleteAccountAnyWay(self, account_name: str) -> bool", "强制删除账户以及级联的数据"};
py::object deleteAccountAnyWay(qx::Args<deleteAccountAnyWay_def> a);

inline constexpr qx::Def showAllAccountWithPermission_def{
    "def showAllAccountWithPermission(self) -> list",
    "\n"
    "        显示所有账户及其权限\n"
    "\n"
    "        Returns:\n"
    "            list: 每个账户一个元组 (用户名, 是否超级用户, 权限列表)\n"
    "        "};
py::object showAllAccountWithPermission(qx::Args<showAllAccountWithPermission_def> a);

// table_printer.cpp

inline constexpr qx::Def print_as_table_def{
    "def print_as_table(data: list, headers=None)",
    "\n"
    "        将列表数据打印为表格形式，支持嵌套数据结构\n"
    "\n"
    "        参数:\n"
    "            data: 要打印的列表数据（单列或多列）\n"
    "            headers: 可选的表头列表\n"
    "        "};
// The def has neither self nor cls, so data is the first argument and the class must expose it
// without binding an instance.
py::object print_as_table(qx::Args<print_as_table_def> a);

}  // namespace qxpg
