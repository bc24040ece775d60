// The class qx_postgresql as its member table: every member in definition
// order with its decorator, parameters, defaults, annotations and docstring.
// The behaviour behind each member lives in the file members.hpp names.
#include "members.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

using qx::FunctionDef;
using qx::ParamKind;

constexpr ParamKind kwonly = ParamKind::keyword_only;
constexpr ParamKind varkw = ParamKind::var_keyword;

// `def name(params)` in the class body: the code of one member, made once
// for the program, with the function of members.hpp behind it.
#define QXPG_DEF(name, behaviour, ...)                                                        \
    []() -> const FunctionDef& {                                                              \
        static const FunctionDef code{#name, "qx_postgresql." #name, __VA_ARGS__, behaviour}; \
        return code;                                                                          \
    }()

// ---------------------------------------------------------------- evaluation helpers

// A name of the module namespace as the class body sees it: globals, then
// builtins.
py::object name(py::handle module, const char* key) {
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(module.ptr()), key);
    if (found == nullptr) return qx::builtin(key);
    return py::reinterpret_borrow<py::object>(found);
}

// What one `def` evaluates: docstring, defaults, keyword defaults, annotations.
qx::FunctionInit def(py::object doc, py::object defaults = py::none(), py::dict annotations = {},
                     py::object kwdefaults = py::none()) {
    qx::FunctionInit init;
    init.doc = std::move(doc);
    init.defaults = std::move(defaults);
    init.kwdefaults = std::move(kwdefaults);
    init.annotations = std::move(annotations);
    return init;
}

py::object none() { return py::none(); }
py::str doc(const char* line) { return py::str(line); }
// Sections under eight blanks, entries under twelve, sub-entries under sixteen.
py::str doc(std::initializer_list<const char*> lines) { return qx::indented_doc(8, lines); }

}  // namespace

py::object make_class(py::module_& module) {
    py::object str = name(module, "str"), int_ = name(module, "int"), bool_ = name(module, "bool"),
               float_ = name(module, "float"), list = name(module, "list"),
               tuple = name(module, "tuple"), any = name(module, "any");
    py::object None = py::none();
    auto rows = [&] { return qx::subscript(list, qx::subscript(tuple, {any, qx::ellipsis()})); };
    auto command_result = [&] { return qx::union_of(qx::union_of(str, rows()), None); };
    auto optional = [&](py::handle type) { return qx::union_of(type, None); };

    qx::ClassBuilder cls(module, "qx_postgresql");
    py::dict class_annotations;
    cls.set("__annotations__", class_annotations);

    cls.set("_connection_pool", None);
    class_annotations["_connection_pool"] =
        optional(name(module, "psycopg2").attr("pool").attr("SimpleConnectionPool"));
    cls.set("_healthcheck_thread", None);
    class_annotations["_healthcheck_thread"] = optional(name(module, "threading").attr("Thread"));
    cls.set("_healthcheck_running", py::bool_(false));
    cls.set("debug", py::bool_(false));

    cls.class_method(QXPG_DEF(set_pool_debug, set_pool_debug, {{"cls"}, {"debug"}}),
                     def(doc({"设置连接池调试模式（类级别）", "",
                              "Args:", "    debug: 是否启用连接池的调试输出"}),
                         none(), qx::annotations({{"debug", bool_}, {"return", None}})));
    cls.method(QXPG_DEF(set_connect_debug, set_connect_debug, {{"self"}, {"debug"}}),
               def(none(), none(), qx::annotations({{"debug", bool_}, {"return", None}})));
    cls.class_method(QXPG_DEF(initialize_pool, initialize_pool,
                              {{"cls"}, {"minconn"}, {"maxconn"}, {"kwargs", varkw}}),
                     def(doc("初始化连接池"), py::make_tuple(default_minconn, default_maxconn),
                         qx::annotations({{"minconn", int_}, {"maxconn", int_}})));
    cls.class_method(
        QXPG_DEF(start_healthcheckthread, start_healthcheckthread, {{"cls"}, {"interval"}}),
        def(doc("启动连接池健康检查线程"), py::make_tuple(15.0),
            qx::annotations({{"interval", float_}})));
    cls.class_method(QXPG_DEF(stop_healthcheckthread, stop_healthcheckthread, {{"cls"}}),
                     def(doc("停止连接池健康检查线程")));
    cls.class_method(QXPG_DEF(close_pool, close_pool, {{"cls"}}), def(doc("关闭连接池")));
    cls.method(QXPG_DEF(__init__, init,
                        {{"self"},
                         {"host"},
                         {"port"},
                         {"user"},
                         {"password"},
                         {"charset"},
                         {"debug"},
                         {"use_pool"}}),
               def(none(), py::make_tuple(None, None, None, None, "utf8", false, false),
                   qx::annotations({{"host", optional(str)},
                                    {"port", optional(int_)},
                                    {"user", optional(str)},
                                    {"password", optional(str)},
                                    {"charset", str},
                                    {"debug", bool_},
                                    {"use_pool", bool_}})));
    {
        py::dict kwdefaults;
        kwdefaults["host"] = None;
        kwdefaults["port"] = None;
        kwdefaults["user"] = None;
        kwdefaults["password"] = None;
        kwdefaults["charset"] = "utf8";
        kwdefaults["debug"] = false;
        cls.class_method(
            QXPG_DEF(getInstance, getInstance,
                     {{"cls"},
                      {"connect"},
                      {"host", kwonly},
                      {"port", kwonly},
                      {"user", kwonly},
                      {"password", kwonly},
                      {"charset", kwonly},
                      {"debug", kwonly}}),
            def(none(), py::make_tuple(None),
                qx::annotations(
                    {{"connect",
                      optional(name(module, "psycopg2").attr("extensions").attr("connection"))},
                     {"host", str},
                     {"port", int_},
                     {"user", str},
                     {"password", str},
                     {"charset", str},
                     {"debug", bool_},
                     {"return", py::str("qx_postgresql | None")}}),
                kwdefaults));
    }
    cls.method(
        QXPG_DEF(connect_server, connect_server, {{"self"}, {"commit_status"}}),
        def(doc("连接到服务器"), py::make_tuple(name(module, "Commit_Status").attr("auto_commit")),
            qx::annotations({{"commit_status", name(module, "Commit_Status")}})));
    cls.method(QXPG_DEF(setup, setup, {{"self"}, {"db_name"}, {"is_start_transaction"}}),
               def(none(), py::make_tuple(false),
                   qx::annotations(
                       {{"db_name", str}, {"is_start_transaction", bool_}, {"return", None}})));
    cls.method(
        QXPG_DEF(use_database, use_database, {{"self"}, {"db_name"}}),
        def(doc("使用指定数据库"), none(), qx::annotations({{"db_name", str}, {"return", None}})));
    cls.method(QXPG_DEF(exec_cmd, exec_cmd, {{"self"}, {"cmd"}}),
               def(doc("执行 PostgreSQL/MySQL 兼容命令，支持 psql 元命令和 MySQL 语法"), none(),
                   qx::annotations({{"cmd", str}, {"return", command_result()}})));
    cls.method(
        QXPG_DEF(exec_language, exec_language, {{"self"}, {"sql_language"}, {"params"}, {"fetch"}}),
        def(none(), py::make_tuple(None, None),
            qx::annotations({{"sql_language", str}, {"return", optional(rows())}})));
    cls.property(
        QXPG_DEF(isolation, isolation_get, {{"self"}}),
        def(doc({"获取当前事务的隔离级别", "",
                 "Returns:", "    Isolation_Status: 当前事务的隔离级别，对应服务器返回的级别文本:",
                 "        read uncommitted（PostgreSQL 实际上并不支持，按 read committed 执行）",
                 "        read committed", "        repeatable read", "        serializable"}),
            none(), qx::annotations({{"return", optional(name(module, "Isolation_Status"))}})),
        &QXPG_DEF(isolation, isolation_set, {{"self"}, {"iso_status"}}),
        def(doc({"设置事务隔离级别", "",
                 "Args:", "    iso_status: 要设置的隔离级别（Isolation_Status 枚举值）", "",
                 "Raises:", "    psycopg2.Error: 设置隔离级别失败时",
                 "    ValueError: 隔离级别无效或数据库连接不可用时"}),
            none(), qx::annotations({{"iso_status", name(module, "Isolation_Status")}})));
    cls.method(QXPG_DEF(quick_select, quick_select, {{"self"}, {"name"}, {"limit"}}),
               def(doc({"快速查询表或视图的内容", "", "Args:", "    name: 表名或视图名",
                        "    limit: 返回的最大行数，为 None 时返回全部行", "",
                        "Returns:", "    list: 由行元组组成的列表，查询失败时返回 None", "",
                        "Raises:", "    psycopg2.Error: 数据库操作出错时"}),
                   py::make_tuple(None),
                   qx::annotations(
                       {{"name", str}, {"limit", optional(int_)}, {"return", optional(list)}})));
    cls.method(QXPG_DEF(_handle_psql_meta_command, handle_psql_meta_command, {{"self"}, {"cmd"}}),
               def(doc("处理 psql 元命令（\\dt, \\c, \\d 等）"), none(),
                   qx::annotations({{"cmd", str}, {"return", command_result()}})));
    cls.method(QXPG_DEF(_handle_mysql_show_command, handle_mysql_show_command, {{"self"}, {"cmd"}}),
               def(doc("处理 MySQL SHOW 命令（转换为 PostgreSQL 查询）"), none(),
                   qx::annotations({{"cmd", str}, {"return", command_result()}})));
    cls.property(QXPG_DEF(commit_status, commit_status_get, {{"self"}}),
                 def(doc("获取当前提交模式（只读属性）"), none(),
                     qx::annotations({{"return", name(module, "Commit_Status")}})),
                 &QXPG_DEF(commit_status, commit_status_set, {{"self"}, {"status"}}),
                 def(doc("设置提交模式（可写属性）"), none(),
                     qx::annotations({{"status", name(module, "Commit_Status")}})));
    cls.property(
        QXPG_DEF(current_db, current_db_get, {{"self"}}),
        def(doc("获取当前连接的数据库名"), none(), qx::annotations({{"return", optional(str)}})),
        &QXPG_DEF(current_db, current_db_set, {{"self"}, {"db_name"}}),
        def(doc("切换当前数据库"), none(), qx::annotations({{"db_name", str}})));
    cls.method(QXPG_DEF(startTransAction, startTransAction, {{"self"}}),
               def(none(), none(), qx::annotations({{"return", None}})));
    cls.method(QXPG_DEF(commit, commit, {{"self"}}),
               def(none(), none(), qx::annotations({{"return", None}})));
    cls.method(QXPG_DEF(rollback, rollback, {{"self"}}),
               def(none(), none(), qx::annotations({{"return", None}})));
    cls.property(QXPG_DEF(connect_status, connect_status, {{"self"}}),
                 def(none(), none(), qx::annotations({{"return", name(module, "Sql_Status")}})));
    cls.method(QXPG_DEF(exists_db, exists_db, {{"self"}, {"database_name"}}),
               def(none(), none(), qx::annotations({{"database_name", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(create_database, create_database, {{"self"}, {"database_name"}}),
               def(doc({"创建新数据库（PostgreSQL 专用）", "",
                        "注意: 该操作不能在事务块内执行，执行期间会临时切换到自动提交模式", "",
                        "Args:", "    database_name: 要创建的数据库名"}),
                   none(), qx::annotations({{"database_name", str}, {"return", None}})));
    cls.method(QXPG_DEF(exists_table, exists_table, {{"self"}, {"tb_name"}, {"schema"}}),
               def(doc({"检查表是否存在（PostgreSQL 专用）", "", "Args:",
                        "    tb_name: 表名（按小写比较）", "    schema: 模式名，默认为 'public'",
                        "", "Returns:", "    bool: 表存在时返回 True，否则返回 False"}),
                   py::make_tuple("public"),
                   qx::annotations({{"tb_name", str}, {"schema", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(showDatabases, showDatabases, {{"self"}}),
               def(doc("列出所有数据库"), none(),
                   qx::annotations({{"return", qx::subscript(list, str)}})));
    cls.method(QXPG_DEF(showViews, showViews, {{"self"}}),
               def(doc("列出当前数据库中的所有视图"), none(),
                   qx::annotations({{"return", qx::subscript(list, str)}})));
    cls.method(QXPG_DEF(showTables, showTables, {{"self"}}),
               def(none(), none(), qx::annotations({{"return", qx::subscript(list, str)}})));
    cls.method(QXPG_DEF(exists_view, exists_view, {{"self"}, {"view_name"}, {"schema"}}),
               def(doc({"检查视图是否存在（PostgreSQL 专用）", "",
                        "Args:", "    view_name: 视图名（按小写比较）",
                        "    schema: 模式名，默认为 'public'", "",
                        "Returns:", "    bool: 视图存在时返回 True，否则返回 False", "",
                        "Example:", "    db.exists_view('user_summary')",
                        "    db.exists_view('user_summary', schema='report')"}),
                   py::make_tuple("public"),
                   qx::annotations({{"view_name", str}, {"schema", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(drop_table, drop_table, {{"self"}, {"tb_name"}}),
               def(none(), none(), qx::annotations({{"tb_name", str}})));
    cls.method(
        QXPG_DEF(drop_database, drop_database, {{"self"}, {"db_name"}}),
        def(doc("删除数据库"), none(), qx::annotations({{"db_name", str}, {"return", None}})));
    cls.method(QXPG_DEF(drop_view, drop_view, {{"self"}, {"view_name"}}),
               def(doc("删除视图"), none(), qx::annotations({{"view_name", str}})));
    cls.method(QXPG_DEF(getEncryAccountPassword, getEncryAccountPassword, {{"self"}, {"username"}}),
               def(doc({"获取PostgreSQL角色的密码（仅限有权限的用户）", "",
                        "Args:", "    username: 要查询的角色名", "",
                        "Returns:", "    str: 角色的密码哈希字符串", "",
                        "Raises:", "    ValueError: 角色不存在时",
                        "    psycopg2.Error: 数据库错误或权限不足时"}),
                   none(), qx::annotations({{"username", str}, {"return", str}})));
    cls.method(
        QXPG_DEF(
            resetPassword, resetPassword,
            {{"self"}, {"new_password"}, {"username"}, {"require_old_password"}, {"old_password"}}),
        def(doc("重置PostgreSQL用户密码"), py::make_tuple(None, false, None),
            qx::annotations({{"new_password", str},
                             {"username", str},
                             {"require_old_password", bool_},
                             {"old_password", str}})));
    cls.method(
        QXPG_DEF(createAdminAccount, createAdminAccount, {{"self"}, {"username"}, {"password"}}),
        def(doc("创建管理员账户"), none(),
            qx::annotations({{"username", str}, {"password", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(createOnlyReadAccount, createOnlyReadAccount,
                        {{"self"}, {"username"}, {"password"}}),
               def(doc("创建只读账户"), none(),
                   qx::annotations({{"username", str}, {"password", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(createDefaultAccount, createDefaultAccount,
                        {{"self"}, {"username"}, {"password"}}),
               def(doc("创建默认权限账户"), none(),
                   qx::annotations({{"username", str}, {"password", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(deleteAccountAnyWay, deleteAccountAnyWay, {{"self"}, {"account_name"}}),
               def(doc("强制删除账户以及级联的数据"), none(),
                   qx::annotations({{"account_name", str}, {"return", bool_}})));
    cls.method(QXPG_DEF(showAllAccountWithPermission, showAllAccountWithPermission, {{"self"}}),
               def(doc({"显示所有账户及其权限", "",
                        "Returns:", "    list: 每个账户一个元组 (用户名, 是否超级用户, 权限列表)"}),
                   none(), qx::annotations({{"return", list}})));
    cls.static_method(QXPG_DEF(print_as_table, print_as_table, {{"data"}, {"headers"}}),
                      def(doc({"将列表数据打印为表格形式，支持嵌套数据结构", "",
                               "参数:", "    data: 要打印的列表数据（单列或多列）",
                               "    headers: 可选的表头列表"}),
                          py::make_tuple(None), qx::annotations({{"data", list}})));
    cls.method(QXPG_DEF(disconnect_server, disconnect_server, {{"self"}}),
               def(doc("断开PostgreSQL服务器连接")));
    cls.method(QXPG_DEF(__enter__, enter, {{"self"}}), def(doc("上下文管理器入口")));
    cls.method(QXPG_DEF(__exit__, exit, {{"self"}, {"exc_type"}, {"exc_val"}, {"exc_tb"}}),
               def(doc("上下文管理器退出时自动关闭连接")));
    cls.method(QXPG_DEF(_safe_disconnect, safe_disconnect, {{"self"}}),
               def(doc("安全的断开连接方法")));
    cls.method(QXPG_DEF(__del__, del, {{"self"}}), def(none()));
    return cls.build();
}

}  // namespace qxpg
