// Creation and removal of databases, tables and views. Every name goes into
// the statement as one quoted identifier, exactly as passed.
#include "members.hpp"
#include "pool.hpp"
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

py::object direct_maintenance_connection(const qx::Call& call, py::handle self) {
    return call.global("psycopg2").attr("connect")(
        py::arg("host") = self.attr("host"), py::arg("port") = self.attr("port"),
        py::arg("user") = self.attr("user"), py::arg("password") = self.attr("password"),
        py::arg("dbname") = maintenance_db, py::arg("client_encoding") = self.attr("charset"));
}

// The maintenance connection of one drop_database call and its release,
// exactly once, on every path.
struct Maintenance {
    py::object connection = py::none();
    py::object lender = py::none();  // the pool that lent it, while borrowed

    void open(const qx::Call& call, py::handle self) {
        if (truthy(self.attr("use_pool"))) {
            py::object borrowed = borrow(call, self, &lender);
            if (!borrowed.is_none()) {
                if (py::object(borrowed.attr("info").attr("dbname")).equal(py::str(maintenance_db))) {
                    connection = borrowed;
                    return;
                }
                // Not on the maintenance database: its place in the pool is
                // freed before a direct connection stands in for it.
                py::object pool = std::exchange(lender, py::none());
                give_back_to(call, pool, borrowed);
            }
        }
        connection = direct_maintenance_connection(call, self);
    }

    void release(const qx::Call& call, py::handle self) {
        if (connection.is_none()) return;
        py::object held = std::exchange(connection, py::none());
        py::object pool = std::exchange(lender, py::none());
        // Back to the pool that lent it, even when the class pool has been
        // replaced meanwhile; a pool closed since has closed it already.
        if (!pool.is_none() && give_back_to(call, pool, held)) {
            say(self, "连接已归还到连接池");
            return;
        }
        if (pool.is_none()) held.attr("close")();
        say(self, "直接连接已关闭");
    }
};

}  // namespace

py::object create_database(qx::Call& call) {
    py::handle self = call[0], database_name = call[1];
    py::object connection = self.attr("connection");
    py::object autocommit = connection.attr("autocommit");
    py::object cursor = py::none();
    auto restore = [&] {
        self.attr("connection").attr("autocommit") = autocommit;
        if (!cursor.is_none()) cursor.attr("close")();
    };
    try {
        self.attr("connection").attr("autocommit") = py::bool_(true);
        cursor = self.attr("connection").attr("cursor")();
        cursor.attr("execute")(with_identifier(call, "CREATE DATABASE {}", database_name));
        say(self, "数据库 " + qx::str(database_name) + " 创建成功");
    } catch (py::error_already_set& error) {
        if (is_db_error(call, error)) say(self, "创建数据库失败: " + text_of(error));
        restore();
        throw;
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return py::none();
}

py::object drop_table(qx::Call& call) { return drop_through_exec_cmd(call, "DROP TABLE IF EXISTS {}"); }

py::object drop_view(qx::Call& call) { return drop_through_exec_cmd(call, "DROP VIEW IF EXISTS {}"); }

py::object drop_database(qx::Call& call) {
    py::handle self = call[0], db_name = call[1];
    try {
        py::object own = self.attr("connection");
        if (!own.is_none() && py::object(own.attr("info").attr("dbname")).equal(db_name))
            self.attr("_safe_disconnect")();

        Maintenance maintenance;
        try {
            maintenance.open(call, self);
            py::object connection = maintenance.connection;
            connection.attr("autocommit") = py::bool_(true);
            py::object cursor = connection.attr("cursor")();
            closing_cursor(cursor, [&]() -> py::object {
                cursor.attr("execute")(end_other_sessions, py::make_tuple(db_name));
                cursor.attr("execute")(with_identifier(call, "DROP DATABASE IF EXISTS {}", db_name));
                say(self, "数据库 " + qx::str(db_name) + " 已成功删除");
                return py::none();
            });
        } catch (...) {
            maintenance.release(call, self);
            throw;
        }
        maintenance.release(call, self);
    } catch (py::error_already_set& error) {
        if (is_db_error(call, error)) say(self, "删除数据库失败: " + text_of(error));
        throw;
    }
    return py::none();
}

}  // namespace qxpg
