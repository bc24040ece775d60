// How a connection object is made, connects, reports its status and lets go
// of its connection.
#include "members.hpp"
#include "pool.hpp"
#include "support.hpp"

namespace qxpg {

py::object init(qx::Call& call) {
    py::handle self = call[0];
    self.attr("host") = call[1];
    self.attr("port") = truthy(call[2]) ? call.arg(2) : py::int_(5432);
    self.attr("user") = call[3];
    self.attr("password") = call[4];
    self.attr("charset") = call[5];
    self.attr("connection") = py::none();
    self.attr("debug") = call[6];
    self.attr("use_pool") = call[7];
    self.attr("_using_pool_connection") = py::bool_(false);
    self.attr("_current_db") = py::none();
    return py::none();
}

py::object getInstance(qx::Call& call) {
    py::handle cls = call[0], connect = call[1], debug = call[7];
    if (!connect.is_none()) {
        // A psycopg2 connection keeps its parameters on its `info` object;
        // anything else carries them as attributes.
        bool driver_connection =
            py::isinstance(connect, call.global("psycopg2").attr("extensions").attr("connection"));
        py::object source =
            driver_connection ? connect.attr("info") : py::reinterpret_borrow<py::object>(connect);
        py::object host = source.attr("host");
        py::object port = source.attr("port");
        py::object user = source.attr("user");
        py::object password = source.attr("password");
        py::object encoding = connect.attr("encoding");
        return cls(host, port, user, password, encoding, debug);
    }
    for (size_t i = 2; i <= 5; ++i)
        if (!truthy(call[i])) return py::none();
    return cls(call[2], call[3], call[4], call[5], call[6], debug);
}

py::object set_connect_debug(qx::Call& call) {
    py::handle self = call[0];
    self.attr("debug") = call[1];
    say(self, "已启用connect-debug");
    return py::none();
}

py::object connect_server(qx::Call& call) {
    py::handle self = call[0], commit_status = call[1];
    try {
        py::object borrowed;
        if (truthy(self.attr("use_pool")) && !(borrowed = borrow(call, self)).is_none()) {
            self.attr("connection") = borrowed;
            self.attr("_using_pool_connection") = py::bool_(true);
            say(self, "从连接池获取数据库连接");
        } else {
            py::dict kwargs;
            kwargs["host"] = self.attr("host");
            kwargs["port"] = self.attr("port");
            kwargs["user"] = self.attr("user");
            kwargs["password"] = self.attr("password");
            kwargs["client_encoding"] = self.attr("charset");
            kwargs["connect_timeout"] = 10;
            py::object database = self.attr("_current_db");
            if (truthy(database)) kwargs["dbname"] = database;
            self.attr("connection") = call.global("psycopg2").attr("connect")(**kwargs);
            self.attr("_using_pool_connection") = py::bool_(false);
            say(self, "创建新的直接数据库连接");
        }
        self.attr("connection").attr("autocommit") = py::bool_(truthy(commit_status.attr("value")));
    } catch (py::error_already_set& error) {
        if (is_db_error(call, error)) say(self, "PostgreSQL数据库连接失败: " + text_of(error));
        throw;
    }
    return py::none();
}

py::object connect_status(qx::Call& call) {
    py::object status = call.global("Sql_Status");
    py::object connection = call[0].attr("connection");
    if (connection.is_none()) return status.attr("unconnected");
    try {
        // The cursor goes when the probe returns.
        connection.attr("cursor")().attr("execute")("SELECT 1");
    } catch (py::error_already_set& error) {
        if (!is_db_error(call, error)) throw;
        return status.attr("disconnected");
    }
    return status.attr("connected");
}

py::object safe_disconnect(qx::Call& call) {
    py::handle self = call[0];
    try {
        py::object connection = self.attr("connection");
        // A borrowed connection that broke while lent still holds its slot in
        // the pool: it goes back all the same, to be discarded there, or the
        // pool runs dry for good. Any other closed connection stays put.
        const bool open = !connection.is_none() && !truthy(connection.attr("closed"));
        if (open || (!connection.is_none() && truthy(self.attr("_using_pool_connection")))) {
            // The attributes are cleared whatever happens to the connection.
            auto forget = [&] {
                self.attr("connection") = py::none();
                self.attr("_using_pool_connection") = py::bool_(false);
            };
            try {
                try {
                    if (truthy(self.attr("_using_pool_connection")) &&
                        give_back(call, self, connection, !open)) {
                        say(self, "连接已归还到连接池");
                    } else if (!open) {
                        return py::none();  // no pool to take it: it stays
                    } else {
                        connection.attr("close")();
                        say(self, "直接连接已关闭");
                    }
                } catch (py::error_already_set& error) {
                    if (!qx::matches(error, PyExc_Exception)) throw;
                    say(self, "关闭连接时发生错误: " + text_of(error));
                }
            } catch (...) {
                forget();
                throw;
            }
            forget();
        }
    } catch (py::error_already_set& error) {
        if (!qx::matches(error, PyExc_Exception)) throw;
        say(self, "断开连接时发生错误: " + text_of(error));
    }
    return py::none();
}

py::object disconnect_server(qx::Call& call) {
    call[0].attr("_safe_disconnect")();
    return py::none();
}

py::object enter(qx::Call& call) { return call.arg(0); }

py::object exit(qx::Call& call) {
    call[0].attr("_safe_disconnect")();
    return py::none();
}

py::object del(qx::Call& call) {
    call[0].attr("_safe_disconnect")();
    return py::none();
}

}  // namespace qxpg
