// The class qx_postgresql as its member table: every member in definition
// order with its decorator, parameters, defaults, annotations and docstring.
// The behaviour behind each member lives in the file members.hpp names.
#include "members.hpp"

namespace qxpg {
namespace {

using qx::FunctionDef;
using qx::ParamKind;

// The Python class is described in two layers. The constants pair a Python name and a parameter
// list with the C++ function that runs; make_class then adds what a class body evaluates at run
// time, namely docstrings, defaults and annotations, and hands both to a ClassBuilder. Defaults
// and annotations need objects such as Commit_Status, which are looked up in the module, so the
// module's globals must be filled before make_class is called. Positional defaults are matched to
// parameters by position alone, so a change to a parameter list must be checked against its tuple
// in make_class.
constexpr ParamKind kwonly = ParamKind::keyword_only;
constexpr ParamKind varkw = ParamKind::var_keyword;

// ---------------------------------------------------------------- signatures

const FunctionDef set_pool_debug_def{"set_pool_debug", "qx_postgresql.set_pool_debug",
                                     {{"cls"}, {"debug"}}, set_pool_debug};
const FunctionDef set_connect_debug_def{"set_connect_debug", "qx_postgresql.set_connect_debug",
                                        {{"self"}, {"debug"}}, set_connect_debug};
// Only minconn and maxconn are named; other keyword arguments are gathered in kwargs, which is
// written here without its asterisks because varkw marks the kind.
const FunctionDef initialize_pool_def{"initialize_pool", "qx_postgresql.initialize_pool",
                                      {{"cls"}, {"minconn"}, {"maxconn"}, {"kwargs", varkw}},
                                      initialize_pool};
const FunctionDef start_healthcheckthread_def{"start_healthcheckthread",
                                              "qx_postgresql.start_healthcheckthread",
                                              {{"cls"}, {"interval"}}, start_healthcheckthread};
const FunctionDef stop_healthcheckthread_def{"stop_healthcheckthread",
                                             "qx_postgresql.stop_healthcheckthread", {{"cls"}},
                                             stop_healthcheckthread};
const FunctionDef close_pool_def{"close_pool", "qx_postgresql.close_pool", {{"cls"}}, close_pool};
// The parameter order is part of the interface, since callers may pass these by position. It also
// decides which default in make_class belongs to which parameter.
const FunctionDef init_def{"__init__",
                           "qx_postgresql.__init__",
                           {{"self"}, {"host"}, {"port"}, {"user"}, {"password"}, {"charset"},
                            {"debug"}, {"use_pool"}},
                           init};
// Only connect can be given by position. The remaining parameters are keyword-only, so their
// defaults are kept by name in a dict in make_class and not in the positional tuple.
const FunctionDef getInstance_def{"getInstance",
                                  "qx_postgresql.getInstance",
                                  {{"cls"}, {"connect"}, {"host", kwonly}, {"port", kwonly},
                                   {"user", kwonly}, {"password", kwonly}, {"charset", kwonly},
                                   {"debug", kwonly}},
                                  getInstance};
const FunctionDef connect_server_def{"connect_server", "qx_postgresql.connect_server",
                                     {{"self"}, {"commit_status"}}, connect_server};
const FunctionDef setup_def{"setup", "qx_postgresql.setup",
                            {{"self"}, {"db_name"}, {"is_start_transaction"}}, setup};
const FunctionDef use_database_def{"use_database", "qx_postgresql.use_database",
                                   {{"self"}, {"db_name"}}, use_database};
const FunctionDef exec_cmd_def{"exec_cmd", "qx_postgresql.exec_cmd", {{"self"}, {"cmd"}},
                               exec_cmd};
// With params left as None the statement is executed without arguments, so psycopg2 leaves percent
// signs in it alone. With fetch left as None the first word decides: select, with or returning
// fetches rows, while other statements are committed and give an empty list. A fetch value other
// than None overrides that choice by its truth.
const FunctionDef exec_language_def{"exec_language", "qx_postgresql.exec_language",
                                    {{"self"}, {"sql_language"}, {"params"}, {"fetch"}},
                                    exec_language};
// Getter and setter carry the same Python name and qualified name, as two decorated functions do
// in a class body. They stay separate constants here and are joined into one property in
// make_class.
const FunctionDef isolation_get_def{"isolation", "qx_postgresql.isolation", {{"self"}},
                                    isolation_get};
const FunctionDef isolation_set_def{"isolation", "qx_postgresql.isolation",
                                    {{"self"}, {"iso_status"}}, isolation_set};
// Only a limit above zero adds a LIMIT clause. For example, limit 5 on table t runs SELECT * FROM
// "t" LIMIT 5, while None, 0 and -1 all select without a limit.
const FunctionDef quick_select_def{"quick_select", "qx_postgresql.quick_select",
                                   {{"self"}, {"name"}, {"limit"}}, quick_select};
// The Python name has a leading underscore that the C++ function lacks. Lookups by attribute must
// use the Python spelling, the first string here.
const FunctionDef psql_meta_def{"_handle_psql_meta_command",
                                "qx_postgresql._handle_psql_meta_command", {{"self"}, {"cmd"}},
                                handle_psql_meta_command};
const FunctionDef mysql_show_def{"_handle_mysql_show_command",
                                 "qx_postgresql._handle_mysql_show_command", {{"self"}, {"cmd"}},
                                 handle_mysql_show_command};
const FunctionDef commit_status_get_def{"commit_status", "qx_postgresql.commit_status",
                                        {{"self"}}, commit_status_get};
const FunctionDef commit_status_set_def{"commit_status", "qx_postgresql.commit_status",
                                        {{"self"}, {"status"}}, commit_status_set};
const FunctionDef current_db_get_def{"current_db", "qx_postgresql.current_db", {{"self"}},
                                     current_db_get};
// Assigning to the property passes the assigned value as db_name, the single argument a Python
// setter receives.
const FunctionDef current_db_set_def{"current_db", "qx_postgresql.current_db",
                                     {{"self"}, {"db_name"}}, current_db_set};
const FunctionDef startTransAction_def{"startTransAction", "qx_postgresql.startTransAction",
                                       {{"self"}}, startTransAction};
const FunctionDef commit_def{"commit", "qx_postgresql.commit", {{"self"}}, commit};
const FunctionDef rollback_def{"rollback", "qx_postgresql.rollback", {{"self"}}, rollback};
// There is no matching setter constant, unlike isolation, commit_status and current_db, so this
// one is registered as a getter alone.
const FunctionDef connect_status_def{"connect_status", "qx_postgresql.connect_status", {{"self"}},
                                     connect_status};
const FunctionDef exists_db_def{"exists_db", "qx_postgresql.exists_db",
                                {{"self"}, {"database_name"}}, exists_db};
// The names in this list are the keys the implementation reads, here a["self"] and
// a["database_name"]. Renaming a parameter means changing both places, and it also breaks callers
// that pass it by keyword.
const FunctionDef create_database_def{"create_database", "qx_postgresql.create_database",
                                      {{"self"}, {"database_name"}}, create_database};
// quick_select calls this with the name alone, so its check relies on the schema default given in
// make_class. Making schema required would break that call.
const FunctionDef exists_table_def{"exists_table", "qx_postgresql.exists_table",
                                   {{"self"}, {"tb_name"}, {"schema"}}, exists_table};
const FunctionDef showDatabases_def{"showDatabases", "qx_postgresql.showDatabases", {{"self"}},
                                    showDatabases};
const FunctionDef showViews_def{"showViews", "qx_postgresql.showViews", {{"self"}}, showViews};
const FunctionDef showTables_def{"showTables", "qx_postgresql.showTables", {{"self"}},
                                 showTables};
// quick_select turns to this one only after exists_table has answered false, again without passing
// a schema.
const FunctionDef exists_view_def{"exists_view", "qx_postgresql.exists_view",
                                  {{"self"}, {"view_name"}, {"schema"}}, exists_view};
const FunctionDef drop_table_def{"drop_table", "qx_postgresql.drop_table",
                                 {{"self"}, {"tb_name"}}, drop_table};
// The keyword is db_name here but database_name in create_database and exists_db, so the two
// spellings are not interchangeable for callers using keywords.
const FunctionDef drop_database_def{"drop_database", "qx_postgresql.drop_database",
                                    {{"self"}, {"db_name"}}, drop_database};
const FunctionDef drop_view_def{"drop_view", "qx_postgresql.drop_view", {{"self"}, {"view_name"}},
                                drop_view};
const FunctionDef getEncryAccountPassword_def{"getEncryAccountPassword",
                                              "qx_postgresql.getEncryAccountPassword",
                                              {{"self"}, {"username"}}, getEncryAccountPassword};
// new_password comes first because it is the only argument without a default. Python requires
// parameters with defaults to follow those without, so a new mandatory parameter would have to go
// before username.
const FunctionDef resetPassword_def{
    "resetPassword",
    "qx_postgresql.resetPassword",
    {{"self"}, {"new_password"}, {"username"}, {"require_old_password"}, {"old_password"}},
    resetPassword};
const FunctionDef createAdminAccount_def{"createAdminAccount", "qx_postgresql.createAdminAccount",
                                         {{"self"}, {"username"}, {"password"}},
                                         createAdminAccount};
const FunctionDef createOnlyReadAccount_def{"createOnlyReadAccount",
                                            "qx_postgresql.createOnlyReadAccount",
                                            {{"self"}, {"username"}, {"password"}},
                                            createOnlyReadAccount};
const FunctionDef createDefaultAccount_def{"createDefaultAccount",
                                           "qx_postgresql.createDefaultAccount",
                                           {{"self"}, {"username"}, {"password"}},
                                           createDefaultAccount};
const FunctionDef deleteAccountAnyWay_def{"deleteAccountAnyWay",
                                          "qx_postgresql.deleteAccountAnyWay",
                                          {{"self"}, {"account_name"}}, deleteAccountAnyWay};
const FunctionDef showAllAccountWithPermission_def{"showAllAccountWithPermission",
                                                   "qx_postgresql.showAllAccountWithPermission",
                                                   {{"self"}}, showAllAccountWithPermission};
// Neither self nor cls appears, because this is registered as a static method. The first argument
// a caller passes is therefore data, whether the call goes through the class or an instance.
const FunctionDef print_as_table_def{"print_as_table", "qx_postgresql.print_as_table",
                                     {{"data"}, {"headers"}}, print_as_table};
const FunctionDef disconnect_server_def{"disconnect_server", "qx_postgresql.disconnect_server",
                                        {{"self"}}, disconnect_server};
const FunctionDef enter_def{"__enter__", "qx_postgresql.__enter__", {{"self"}}, enter};
// Python supplies the three exception arguments when a with block ends; all three are None if the
// block finished without an exception.
const FunctionDef exit_def{"__exit__", "qx_postgresql.__exit__",
                           {{"self"}, {"exc_type"}, {"exc_val"}, {"exc_tb"}}, exit};
// drop_database reaches this by its Python name on the object, so the underscore spelling must
// stay in step with that call. The lookup also means that an override in a subclass is the one
// that runs.
const FunctionDef safe_disconnect_def{"_safe_disconnect", "qx_postgresql._safe_disconnect",
                                      {{"self"}}, safe_disconnect};
// Python calls this when the object is finalized. An exception that escapes from it is reported as
// unraisable and does not reach any caller.
const FunctionDef del_def{"__del__", "qx_postgresql.__del__", {{"self"}}, del};

// ---------------------------------------------------------------- evaluation helpers

// A name of the module namespace as the class body sees it: globals, then
// builtins.
py::object name(py::handle module, const char* key) {
    // A missing key yields a null pointer with no Python exception set, so falling through to the
    // builtins needs no error clearing. Because the module is asked first, a global called list or
    // str would take the place of the builtin.
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(module.ptr()), key);
    if (found == nullptr) return qx::builtin(key);
    // The dict returns a borrowed reference; borrowing it into a py::object adds a reference of
    // its own, so the result stays valid if the module later rebinds the name.
    return py::reinterpret_borrow<py::object>(found);
}

// What one `def` evaluates: docstring, defaults, keyword defaults, annotations.
qx::FunctionInit def(py::object doc, py::object defaults = py::none(), py::dict annotations = {},
                     py::object kwdefaults = py::none()) {
    // None as defaults means that no parameter has a default, which differs from a tuple holding
    // None. So none() leaves name in quick_select's position mandatory, while py::make_tuple(None)
    // makes the last parameter optional with the value None.
    qx::FunctionInit init;
    init.doc = std::move(doc);
    init.defaults = std::move(defaults);
    init.kwdefaults = std::move(kwdefaults);
    init.annotations = std::move(annotations);
    return init;
}

// Fills the docstring or defaults position in the calls below when a member has none. Inside
// make_class the local variable None is used instead where None is itself a default value or part
// of a type.
py::object none() { return py::none(); }
// A single line is kept exactly as written. The overload taking a list is for docstrings of
// several lines, which need the indentation of a method body.
py::str doc(const char* line) { return py::str(line); }
// Sections under eight blanks, entries under twelve, sub-entries under sixteen.
py::str doc(std::initializer_list<const char*> lines) { return qx::indented_doc(8, lines); }

}  // namespace

// Assembles the class in the order of a class body: attributes first, then members. Names that the
// module must already hold include psycopg2, threading, Commit_Status, Isolation_Status and
// Sql_Status; without them name() has only the builtins left to try.
py::object make_class(py::module_& module) {
    // The types are taken through the module and not straight from the builtins, so the
    // annotations refer to whatever these names mean there.
    py::object str = name(module, "str"), int_ = name(module, "int"), bool_ = name(module, "bool"),
               float_ = name(module, "float"), list = name(module, "list"),
               tuple = name(module, "tuple"), any = name(module, "any");
    py::object None = py::none();
    // Gives list[tuple[any, ...]], a list of row tuples of any length. The ellipsis is what allows
    // rows with differing numbers of columns.
    auto rows = [&] { return qx::subscript(list, qx::subscript(tuple, {any, qx::ellipsis()})); };
    // Joined from the left, as Python evaluates a chain of |: first str with the row list, then
    // that union with None. The outcome reads str | list[tuple[any, ...]] | None.
    auto command_result = [&] { return qx::union_of(qx::union_of(str, rows()), None); };
    // Spells an optional type as a union, so optional(int_) stands for int | None. It changes the
    // annotation only; a parameter becomes optional through its entry in the defaults tuple.
    auto optional = [&](py::handle type) { return qx::union_of(type, None); };

    qx::ClassBuilder cls(module, "qx_postgresql");
    // One dict collects the annotations of the class attributes. Those of a method's parameters
    // are separate and belong to that method's own FunctionInit.
    py::dict class_annotations;
    cls.set("__annotations__", class_annotations);

    // The pool starts as None on the class, so it can be read before initialize_pool has been
    // called. As a class attribute it is seen through each instance that has not set one of its
    // own.
    cls.set("_connection_pool", None);
    // Reading pool as an attribute of psycopg2 does not import it. The submodule must already have
    // been imported, or this lookup fails while the class is being built.
    class_annotations["_connection_pool"] =
        optional(name(module, "psycopg2").attr("pool").attr("SimpleConnectionPool"));
    cls.set("_healthcheck_thread", None);
    class_annotations["_healthcheck_thread"] = optional(name(module, "threading").attr("Thread"));
    cls.set("_healthcheck_running", py::bool_(false));
    // A class-level fallback: code that reads self.debug, as quick_select does, finds False until
    // the instance or the class is given another value.
    cls.set("debug", py::bool_(false));

    cls.class_method(set_pool_debug_def,
                     def(doc({"设置连接池调试模式（类级别）", "", "Args:",
                              "    debug: 是否启用连接池的调试输出"}),
                         none(), qx::annotations({{"debug", bool_}, {"return", None}})));
    cls.method(set_connect_debug_def,
               def(none(), none(), qx::annotations({{"debug", bool_}, {"return", None}})));
    // The two defaults fall on minconn and maxconn, giving 1 and 10. kwargs takes no part in this
    // matching, since a parameter that gathers keywords cannot have a default.
    cls.class_method(initialize_pool_def,
                     def(doc("初始化连接池"), py::make_tuple(1, 10),
                         qx::annotations({{"minconn", int_}, {"maxconn", int_}})));
    cls.class_method(start_healthcheckthread_def,
                     def(doc("启动连接池健康检查线程"), py::make_tuple(15.0),
                         qx::annotations({{"interval", float_}})));
    cls.class_method(stop_healthcheckthread_def, def(doc("停止连接池健康检查线程")));
    cls.class_method(close_pool_def, def(doc("关闭连接池")));
    // Seven defaults are matched from the right against eight parameters, so self is left without
    // one. host, port, user and password become None, charset "utf8", and debug and use_pool
    // False. Inserting a parameter without extending the tuple would shift these values onto the
    // wrong names.
    cls.method(init_def, def(none(), py::make_tuple(None, None, None, None, "utf8", false, false),
                             qx::annotations({{"host", optional(str)},
                                              {"port", optional(int_)},
                                              {"user", optional(str)},
                                              {"password", optional(str)},
                                              {"charset", str},
                                              {"debug", bool_},
                                              {"use_pool", bool_}})));
    {
        // Keyword-only parameters find their defaults by name, so the order of these entries does
        // not matter but the spelling does. One left out of the dict would become mandatory for
        // callers.
        py::dict kwdefaults;
        kwdefaults["host"] = None;
        kwdefaults["port"] = None;
        kwdefaults["user"] = None;
        kwdefaults["password"] = None;
        kwdefaults["charset"] = "utf8";
        kwdefaults["debug"] = false;
        // The positional tuple holds one None, for connect. The return annotation is a string
        // because the class does not exist yet while its members are being defined, so its name
        // cannot be evaluated at this point.
        cls.class_method(
            getInstance_def,
            def(none(), py::make_tuple(None),
                qx::annotations({{"connect", optional(name(module, "psycopg2")
                                                          .attr("extensions")
                                                          .attr("connection"))},
                                 {"host", str},
                                 {"port", int_},
                                 {"user", str},
                                 {"password", str},
                                 {"charset", str},
                                 {"debug", bool_},
                                 {"return", py::str("qx_postgresql | None")}}),
                kwdefaults));
    }
    // The default is the enum member itself, fetched once while the class is built. Replacing
    // Commit_Status in the module later does not change what connect_server() uses when called
    // without an argument.
    cls.method(connect_server_def,
               def(doc("连接到服务器"),
                   py::make_tuple(name(module, "Commit_Status").attr("auto_commit")),
                   qx::annotations({{"commit_status", name(module, "Commit_Status")}})));
    // A single default belongs to the last parameter, so is_start_transaction is False and db_name
    // must be given.
    cls.method(setup_def, def(none(), py::make_tuple(false),
                              qx::annotations({{"db_name", str},
                                               {"is_start_transaction", bool_},
                                               {"return", None}})));
    cls.method(use_database_def, def(doc("使用指定数据库"), none(),
                                     qx::annotations({{"db_name", str}, {"return", None}})));
    cls.method(exec_cmd_def,
               def(doc("执行 PostgreSQL/MySQL 兼容命令，支持 psql 元命令和 MySQL 语法"), none(),
                   qx::annotations({{"cmd", str}, {"return", command_result()}})));
    // The two None values belong to params and fetch, leaving sql_language mandatory. Swapping the
    // order of params and fetch would go unnoticed here, because both share the same default, but
    // it would change the meaning of positional calls.
    cls.method(exec_language_def,
               def(none(), py::make_tuple(None, None),
                   qx::annotations({{"sql_language", str}, {"return", optional(rows())}})));
    // The getter's definition and evaluated parts come first, then the setter's. The setter is
    // passed by address, which lets connect_status leave it out. Each half has its own docstring
    // and annotations.
    cls.property(
        isolation_get_def,
        def(doc({"获取当前事务的隔离级别", "", "Returns:",
                 "    Isolation_Status: 当前事务的隔离级别，对应服务器返回的级别文本:",
                 "        read uncommitted（PostgreSQL 实际上并不支持，按 read committed 执行）",
                 "        read committed", "        repeatable read", "        serializable"}),
            none(), qx::annotations({{"return", optional(name(module, "Isolation_Status"))}})),
        &isolation_set_def,
        def(doc({"设置事务隔离级别", "", "Args:",
                 "    iso_status: 要设置的隔离级别（Isolation_Status 枚举值）", "", "Raises:",
                 "    psycopg2.Error: 设置隔离级别失败时", "    ValueError: 隔离级别无效或数据库连接不可用时"}),
            none(), qx::annotations({{"iso_status", name(module, "Isolation_Status")}})));
    // The one default makes limit None, which selects without a LIMIT clause; name has to be
    // supplied.
    cls.method(quick_select_def,
               def(doc({"快速查询表或视图的内容", "", "Args:", "    name: 表名或视图名",
                        "    limit: 返回的最大行数，为 None 时返回全部行", "", "Returns:",
                        "    list: 由行元组组成的列表，查询失败时返回 None", "", "Raises:",
                        "    psycopg2.Error: 数据库操作出错时"}),
                   py::make_tuple(None),
                   qx::annotations({{"name", str},
                                    {"limit", optional(int_)},
                                    {"return", optional(list)}})));
    cls.method(psql_meta_def, def(doc("处理 psql 元命令（\\dt, \\c, \\d 等）"), none(),
                                  qx::annotations({{"cmd", str}, {"return", command_result()}})));
    cls.method(mysql_show_def, def(doc("处理 MySQL SHOW 命令（转换为 PostgreSQL 查询）"), none(),
                                   qx::annotations({{"cmd", str}, {"return", command_result()}})));
    // Both accessors are registered, so the attribute can be assigned as well as read.
    cls.property(commit_status_get_def,
                 def(doc("获取当前提交模式（只读属性）"), none(),
                     qx::annotations({{"return", name(module, "Commit_Status")}})),
                 &commit_status_set_def,
                 def(doc("设置提交模式（可写属性）"), none(),
                     qx::annotations({{"status", name(module, "Commit_Status")}})));
    cls.property(current_db_get_def,
                 def(doc("获取当前连接的数据库名"), none(),
                     qx::annotations({{"return", optional(str)}})),
                 &current_db_set_def,
                 def(doc("切换当前数据库"), none(), qx::annotations({{"db_name", str}})));
    cls.method(startTransAction_def, def(none(), none(), qx::annotations({{"return", None}})));
    cls.method(commit_def, def(none(), none(), qx::annotations({{"return", None}})));
    cls.method(rollback_def, def(none(), none(), qx::annotations({{"return", None}})));
    // With no setter given the property is read-only, and assigning to it raises AttributeError in
    // Python.
    cls.property(connect_status_def,
                 def(none(), none(), qx::annotations({{"return", name(module, "Sql_Status")}})));
    cls.method(exists_db_def, def(none(), none(),
                                  qx::annotations({{"database_name", str}, {"return", bool_}})));
    cls.method(create_database_def,
               def(doc({"创建新数据库（PostgreSQL 专用）", "",
                        "注意: 该操作不能在事务块内执行，执行期间会临时切换到自动提交模式", "",
                        "Args:", "    database_name: 要创建的数据库名"}),
                   none(), qx::annotations({{"database_name", str}, {"return", None}})));
    // A tuple of one string gives schema the value "public" and leaves tb_name mandatory. It has
    // to stay a tuple: a bare string is not a valid set of defaults.
    cls.method(exists_table_def,
               def(doc({"检查表是否存在（PostgreSQL 专用）", "", "Args:",
                        "    tb_name: 表名（按小写比较）", "    schema: 模式名，默认为 'public'", "",
                        "Returns:", "    bool: 表存在时返回 True，否则返回 False"}),
                   py::make_tuple("public"),
                   qx::annotations({{"tb_name", str}, {"schema", str}, {"return", bool_}})));
    cls.method(showDatabases_def, def(doc("列出所有数据库"), none(),
                                      qx::annotations({{"return", qx::subscript(list, str)}})));
    cls.method(showViews_def, def(doc("列出当前数据库中的所有视图"), none(),
                                  qx::annotations({{"return", qx::subscript(list, str)}})));
    cls.method(showTables_def,
               def(none(), none(), qx::annotations({{"return", qx::subscript(list, str)}})));
    // Keeps the same shape and default as exists_table, which lets quick_select call both in the
    // same way with just a name.
    cls.method(exists_view_def,
               def(doc({"检查视图是否存在（PostgreSQL 专用）", "", "Args:",
                        "    view_name: 视图名（按小写比较）", "    schema: 模式名，默认为 'public'",
                        "", "Returns:", "    bool: 视图存在时返回 True，否则返回 False", "",
                        "Example:", "    db.exists_view('user_summary')",
                        "    db.exists_view('user_summary', schema='report')"}),
                   py::make_tuple("public"),
                   qx::annotations({{"view_name", str}, {"schema", str}, {"return", bool_}})));
    cls.method(drop_table_def, def(none(), none(), qx::annotations({{"tb_name", str}})));
    cls.method(drop_database_def, def(doc("删除数据库"), none(),
                                      qx::annotations({{"db_name", str}, {"return", None}})));
    cls.method(drop_view_def, def(doc("删除视图"), none(), qx::annotations({{"view_name", str}})));
    cls.method(getEncryAccountPassword_def,
               def(doc({"获取PostgreSQL角色的密码（仅限有权限的用户）", "", "Args:",
                        "    username: 要查询的角色名", "", "Returns:",
                        "    str: 角色的密码哈希字符串", "", "Raises:",
                        "    ValueError: 角色不存在时", "    psycopg2.Error: 数据库错误或权限不足时"}),
                   none(), qx::annotations({{"username", str}, {"return", str}})));
    // Three defaults against five parameters cover the last three: username None,
    // require_old_password False and old_password None. A call with a single argument therefore
    // sets only new_password.
    cls.method(resetPassword_def,
               def(doc("重置PostgreSQL用户密码"), py::make_tuple(None, false, None),
                   qx::annotations({{"new_password", str},
                                    {"username", str},
                                    {"require_old_password", bool_},
                                    {"old_password", str}})));
    // This and the next two members take username and password in the same order, both mandatory,
    // and are annotated as returning bool.
    cls.method(createAdminAccount_def,
               def(doc("创建管理员账户"), none(),
                   qx::annotations({{"username", str}, {"password", str}, {"return", bool_}})));
    cls.method(createOnlyReadAccount_def,
               def(doc("创建只读账户"), none(),
                   qx::annotations({{"username", str}, {"password", str}, {"return", bool_}})));
    cls.method(createDefaultAccount_def,
               def(doc("创建默认权限账户"), none(),
                   qx::annotations({{"username", str}, {"password", str}, {"return", bool_}})));
    cls.method(deleteAccountAnyWay_def,
               def(doc("强制删除账户以及级联的数据"), none(),
                   qx::annotations({{"account_name", str}, {"return", bool_}})));
    cls.method(showAllAccountWithPermission_def,
               def(doc({"显示所有账户及其权限", "", "Returns:",
                        "    list: 每个账户一个元组 (用户名, 是否超级用户, 权限列表)"}),
                   none(), qx::annotations({{"return", list}})));
    // The default applies to headers, so data alone is enough for a call. There is no instance
    // argument to count when matching the tuple, unlike for the ordinary methods.
    cls.static_method(print_as_table_def,
                      def(doc({"将列表数据打印为表格形式，支持嵌套数据结构", "", "参数:",
                               "    data: 要打印的列表数据（单列或多列）",
                               "    headers: 可选的表头列表"}),
                          py::make_tuple(None), qx::annotations({{"data", list}})));
    cls.method(disconnect_server_def, def(doc("断开PostgreSQL服务器连接")));
    // Together with __exit__ this makes the object usable in a with statement, where Python looks
    // both up on the class and not on the instance.
    cls.method(enter_def, def(doc("上下文管理器入口")));
    cls.method(exit_def, def(doc("上下文管理器退出时自动关闭连接")));
    cls.method(safe_disconnect_def, def(doc("安全的断开连接方法")));
    // Passing only none() leaves defaults, annotations and keyword defaults at the values that def
    // itself supplies.
    cls.method(del_def, def(none()));
    // Comes last, since the builder needs the attributes and members gathered above before it
    // creates the class object.
    return cls.build();
}

}  // namespace qxpg
