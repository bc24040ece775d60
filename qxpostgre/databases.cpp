// Creation and removal of databases, tables and views. Every name goes into
// the statement as one quoted identifier, exactly as passed.
#include "members.hpp"
#include "maintenance.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

constexpr const char* maintenance_db = "template1";

constexpr const char* end_other_sessions =
    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
    "WHERE datname = %s AND pid <> pg_backend_pid()";

// sql.SQL(statement).format(sql.Identifier(name))
py::object with_identifier(const qx::Call& call, const char* statement, py::handle name) {
    py::object sql = call.global("sql");
    return sql.attr("SQL")(statement).attr("format")(sql.attr("Identifier")(name));
}

// DROP TABLE / DROP VIEW go through the command interpreter as text.
py::object drop_through_exec_cmd(const qx::Call& call, py::handle self, const char* statement,
                                 py::handle name) {
    check_name(name);
    py::object text =
        with_identifier(call, statement, name).attr("as_string")(self.attr("connection"));
    self.attr("exec_cmd")(text);
    return py::none();
}

}  // namespace

py::object create_database(qx::Args<create_database_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], database_name = a["database_name"];
    check_name(database_name);
    py::object autocommit = qx::getattr(qx::getattr(self, "connection"_name), "autocommit"_name);
    py::object cursor = py::none();
    qx::finally(
        [&] {
            reporting_db_errors(call, self, "创建数据库失败: ", [&] {
                qx::setattr(qx::getattr(self, "connection"_name), "autocommit"_name, Py_True);
                cursor = cursor_of(self);
                qx::call_method(cursor, "execute"_name,
                                {with_identifier(call, "CREATE DATABASE {}", database_name)});
                say(self, "数据库 ", database_name, " 创建成功");
            });
        },
        [&] {
            qx::setattr(qx::getattr(self, "connection"_name), "autocommit"_name, autocommit);
            if (!cursor.is_none()) qx::call_method(cursor, "close"_name);
        });
    return py::none();
}

py::object drop_table(qx::Args<drop_table_def> a) {
    return drop_through_exec_cmd(a.call(), a["self"], "DROP TABLE IF EXISTS {}", a["tb_name"]);
}

py::object drop_view(qx::Args<drop_view_def> a) {
    return drop_through_exec_cmd(a.call(), a["self"], "DROP VIEW IF EXISTS {}", a["view_name"]);
}

py::object drop_database(qx::Args<drop_database_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], db_name = a["db_name"];
    check_name(db_name);
    reporting_db_errors(call, self, "删除数据库失败: ", [&] {
        py::object own = qx::getattr(self, "connection"_name);
        if (!own.is_none() && py::object(own.attr("info").attr("dbname")).equal(db_name))
            qx::call_method(self, "_safe_disconnect"_name);

        MaintenanceConnection maintenance;
        qx::finally(
            [&] {
                py::dict direct =
                    params_of(self, {From::host, From::port, From::user, From::password});
                direct["dbname"] = maintenance_db;
                add_params(direct, self, {From::charset});
                maintenance.obtain(call, self, py::str(maintenance_db), direct);
                py::object connection = maintenance.get();
                qx::setattr(connection, "autocommit"_name, Py_True);
                py::object cursor = qx::call_method(connection, "cursor"_name);
                closing_cursor(cursor, [&]() -> py::object {
                    qx::call_method(cursor, "execute"_name,
                                    {py::str(end_other_sessions), py::make_tuple(db_name)});
                    qx::call_method(cursor, "execute"_name,
                                    {with_identifier(call, "DROP DATABASE IF EXISTS {}", db_name)});
                    say(self, "数据库 ", db_name, " 已成功删除");
                    return py::none();
                });
            },
            [&] {
                switch (maintenance.release(call)) {
                    case MaintenanceConnection::Released::returned:
                        say(self, "连接已归还到连接池");
                        break;
                    case MaintenanceConnection::Released::closed:
                        say(self, "直接连接已关闭");
                        break;
                    case MaintenanceConnection::Released::nothing:
                        break;
                }
            });
    });
    return py::none();
}

}  // namespace qxpg
