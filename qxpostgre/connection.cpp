// How a connection object is made, connects, reports its status and lets go
// of its connection.
#include "members.hpp"
#include "pool.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

const Name select_one{"SELECT 1"};

}  // namespace

py::object init(qx::Call& call) {
    py::handle self = call[0];
    set(self, names::host, call[1]);
    set(self, names::port, truthy(call[2]) ? call.arg(2) : py::int_(default_port));
    set(self, names::user, call[3]);
    set(self, names::password, call[4]);
    set(self, names::charset, call[5]);
    set(self, names::connection, py::none());
    set(self, names::debug, call[6]);
    set(self, names::use_pool, call[7]);
    set(self, names::_using_pool_connection, Py_False);
    set(self, names::_current_db, py::none());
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
    set(self, names::debug, call[1]);
    say(self, "已启用connect-debug");
    return py::none();
}

py::object connect_server(qx::Call& call) {
    py::handle self = call[0], commit_status = call[1];
    reporting_db_errors(call, self, "PostgreSQL数据库连接失败: ", [&] {
        py::object borrowed;
        if (truthy(get(self, names::use_pool)) && !(borrowed = borrow(call, self)).is_none()) {
            set(self, names::connection, borrowed);
            set(self, names::_using_pool_connection, Py_True);
            say(self, "从连接池获取数据库连接");
        } else {
            py::dict params =
                params_of(self, {From::host, From::port, From::user, From::password, From::charset});
            params["connect_timeout"] = connect_timeout;
            py::object database = get(self, names::_current_db);
            if (truthy(database)) params["dbname"] = database;
            set(self, names::connection, connect(call, params));
            set(self, names::_using_pool_connection, Py_False);
            say(self, "创建新的直接数据库连接");
        }
        set(get(self, names::connection), names::autocommit,
            boolean(truthy(get(commit_status, names::value))));
    });
    return py::none();
}

py::object connect_status(qx::Call& call) {
    py::object status = global(call, names::Sql_Status);
    py::object connection = get(call[0], names::connection);
    if (connection.is_none()) return get(status, names::unconnected);
    try {
        // The cursor goes when the probe returns.
        call_method(call_method(connection, names::cursor), names::execute, select_one.get());
    } catch (py::error_already_set& error) {
        if (!is_db_error(call, error)) throw;
        return get(status, names::disconnected);
    }
    return get(status, names::connected);
}

py::object safe_disconnect(qx::Call& call) {
    py::handle self = call[0];
    try {
        py::object connection = get(self, names::connection);
        if (!connection.is_none() && !truthy(get(connection, names::closed))) {
            // The attributes are cleared whatever happens to the connection.
            auto forget = [&] {
                set(self, names::connection, py::none());
                set(self, names::_using_pool_connection, Py_False);
            };
            try {
                try {
                    if (truthy(get(self, names::_using_pool_connection)) &&
                        give_back(call, self, connection)) {
                        say(self, "连接已归还到连接池");
                    } else {
                        call_method(connection, names::close);
                        say(self, "直接连接已关闭");
                    }
                } catch (py::error_already_set& error) {
                    if (!qx::matches(error, PyExc_Exception)) throw;
                    say(self, "关闭连接时发生错误: ", error.value());
                }
            } catch (...) {
                forget();
                throw;
            }
            forget();
        }
    } catch (py::error_already_set& error) {
        if (!qx::matches(error, PyExc_Exception)) throw;
        say(self, "断开连接时发生错误: ", error.value());
    }
    return py::none();
}

// disconnect_server, __exit__ and __del__: the object's own _safe_disconnect,
// so that a subclass's override is used.
py::object disconnect_server(qx::Call& call) {
    call_method(call[0], names::_safe_disconnect);
    return py::none();
}

py::object enter(qx::Call& call) { return call.arg(0); }

py::object exit(qx::Call& call) { return disconnect_server(call); }

py::object del(qx::Call& call) { return disconnect_server(call); }

}  // namespace qxpg
