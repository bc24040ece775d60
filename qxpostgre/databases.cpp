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
py::object drop_through_exec_cmd(const qx::Call& call, const char* statement) {
    py::handle self = call[0];
    py::object text = with_identifier(call, statement, call[1]).attr("as_string")(self.attr("connection"));
    self.attr("exec_cmd")(text);
    return py::none();
}

}  // namespace

py::object create_database(qx::Call& call) {
    py::handle self = call[0], database_name = call[1];
    py::object autocommit = get(get(self, names::connection), names::autocommit);
    py::object cursor = py::none();
    finally(
        [&] {
            reporting_db_errors(call, self, "创建数据库失败: ", [&] {
                set(get(self, names::connection), names::autocommit, Py_True);
                cursor = cursor_of(self);
                call_method(cursor, names::execute,
                            with_identifier(call, "CREATE DATABASE {}", database_name));
                say(self, "数据库 ", database_name, " 创建成功");
            });
        },
        [&] {
            set(get(self, names::connection), names::autocommit, autocommit);
            if (!cursor.is_none()) call_method(cursor, names::close);
        });
    return py::none();
}

py::object drop_table(qx::Call& call) { return drop_through_exec_cmd(call, "DROP TABLE IF EXISTS {}"); }

py::object drop_view(qx::Call& call) { return drop_through_exec_cmd(call, "DROP VIEW IF EXISTS {}"); }

py::object drop_database(qx::Call& call) {
    py::handle self = call[0], db_name = call[1];
    reporting_db_errors(call, self, "删除数据库失败: ", [&] {
        py::object own = get(self, names::connection);
        if (!own.is_none() && py::object(own.attr("info").attr("dbname")).equal(db_name))
            call_method(self, names::_safe_disconnect);

        MaintenanceConnection maintenance;
        finally(
            [&] {
                py::dict direct = params_of(self, {From::host, From::port, From::user, From::password});
                direct["dbname"] = maintenance_db;
                add_params(direct, self, {From::charset});
                maintenance.obtain(call, self, py::str(maintenance_db), direct);
                py::object connection = maintenance.get();
                set(connection, names::autocommit, Py_True);
                py::object cursor = call_method(connection, names::cursor);
                closing_cursor(cursor, [&]() -> py::object {
                    call_method(cursor, names::execute, py::str(end_other_sessions),
                                py::make_tuple(db_name));
                    call_method(cursor, names::execute,
                                with_identifier(call, "DROP DATABASE IF EXISTS {}", db_name));
                    say(self, "数据库 ", db_name, " 已成功删除");
                    return py::none();
                });
            },
            [&] {
                switch (maintenance.release(call)) {
                    case MaintenanceConnection::Released::returned: say(self, "连接已归还到连接池"); break;
                    case MaintenanceConnection::Released::closed: say(self, "直接连接已关闭"); break;
                    case MaintenanceConnection::Released::nothing: break;
                }
            });
    });
    return py::none();
}

}  // namespace qxpg
