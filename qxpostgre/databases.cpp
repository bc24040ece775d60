// Creation and removal of databases, tables and views. Every name goes into
// the statement as one quoted identifier, exactly as passed.
#include "members.hpp"
#include "maintenance.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

// Statements are composed with psycopg2's sql objects and then take one of three routes. Table and
// view drops are rendered to text and go through the object's own exec_cmd. Creating a database
// runs on the object's connection, switched to autocommit for the duration. Dropping one runs on a
// separate maintenance connection to template1, because PostgreSQL refuses to drop the database a
// session is connected to.
constexpr const char* maintenance_db = "template1";

// The name is bound as a value through %s, since datname is compared as data and not used as an
// identifier. The pid test spares the session that runs the query.
constexpr const char* end_other_sessions =
    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
    "WHERE datname = %s AND pid <> pg_backend_pid()";

// sql.SQL(statement).format(sql.Identifier(name))
py::object with_identifier(const qx::Call& call, const char* statement, py::handle name) {
    py::object sql = call.global("sql");
    py::object composed = qx::call_attr<"SQL">(sql, {py::str(statement)});
    return qx::call_attr<"format">(composed, {qx::call_attr<"Identifier">(sql, {name})});
}

// DROP TABLE / DROP VIEW go through the command interpreter as text.
py::object drop_through_exec_cmd(const qx::Call& call, py::handle self, const char* statement,
                                 py::handle name) {
    check_name(name);
    py::object text = qx::call_attr<"as_string">(with_identifier(call, statement, name),
                                                 {qx::attr<"connection">(self)});
    qx::call_attr<"exec_cmd">(self, {text});
    return py::none();
}

}  // namespace

py::object create_database(qx::Args<create_database_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], database_name = a["database_name"];
    check_name(database_name);
    py::object autocommit = qx::attr<"autocommit">(qx::attr<"connection">(self));
    py::object cursor = py::none();
    qx::finally(
        [&] {
            reporting_db_errors(call, self, "创建数据库失败: ", [&] {
                qx::set_attr<"autocommit">(qx::attr<"connection">(self), Py_True);
                cursor = cursor_of(self);
                qx::call_attr<"execute">(
                    cursor, {with_identifier(call, "CREATE DATABASE {}", database_name)});
                say(self, "数据库 ", database_name, " 创建成功");
            });
        },
        [&] {
            qx::set_attr<"autocommit">(qx::attr<"connection">(self), autocommit);
            if (!cursor.is_none()) qx::call_attr<"close">(cursor);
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
        py::object own = qx::attr<"connection">(self);
        if (!own.is_none() && py::object(qx::attr<"dbname">(qx::attr<"info">(own))).equal(db_name))
            qx::call_attr<"_safe_disconnect">(self);

        MaintenanceConnection maintenance;
        qx::finally(
            [&] {
                py::dict direct =
                    params_of(self, {From::host, From::port, From::user, From::password});
                direct["dbname"] = maintenance_db;
                add_params(direct, self, {From::charset});
                maintenance.obtain(call, self, py::str(maintenance_db), direct);
                py::object connection = maintenance.get();
                qx::set_attr<"autocommit">(connection, Py_True);
                py::object cursor = qx::call_attr<"cursor">(connection);
                closing_cursor(cursor, [&]() -> py::object {
                    qx::call_attr<"execute">(
                        cursor, {py::str(end_other_sessions), py::make_tuple(db_name)});
                    qx::call_attr<"execute">(
                        cursor, {with_identifier(call, "DROP DATABASE IF EXISTS {}", db_name)});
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
