// How a connection object is made, connects, reports its status and lets go
// of its connection.
#include "members.hpp"
#include "pool.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

// Whatever an override returns is dropped, so the three callers answer None in every case.
py::object safe_disconnect_of(py::handle self) {
    qx::call_attr<"_safe_disconnect">(self);
    return py::none();
}

}  // namespace

py::object init(qx::Args<init_def> a) {
    py::handle self = a["self"];
    qx::set_attr<"host">(self, a["host"]);
    qx::set_attr<"port">(self, qx::truth(a["port"]) ? py::reinterpret_borrow<py::object>(a["port"])
                                                    : py::int_(default_port));
    qx::set_attr<"user">(self, a["user"]);
    qx::set_attr<"password">(self, a["password"]);
    qx::set_attr<"charset">(self, a["charset"]);
    qx::set_attr<"connection">(self, py::none());
    qx::set_attr<"debug">(self, a["debug"]);
    qx::set_attr<"use_pool">(self, a["use_pool"]);
    qx::set_attr<"_using_pool_connection">(self, Py_False);
    qx::set_attr<"_current_db">(self, py::none());
    return py::none();
}

py::object getInstance(qx::Args<getInstance_def> a) {
    const qx::Call& call = a.call();
    py::handle cls = a["cls"], connect = a["connect"], debug = a["debug"];
    if (!connect.is_none()) {
        // A psycopg2 connection keeps its parameters on its `info` object;
        // anything else carries them as attributes.
        bool driver_connection = py::isinstance(
            connect, qx::attr<"connection">(qx::attr<"extensions">(call.global("psycopg2"))));
        py::object source = driver_connection ? qx::attr<"info">(connect)
                                              : py::reinterpret_borrow<py::object>(connect);
        py::object host = qx::attr<"host">(source);
        py::object port = qx::attr<"port">(source);
        py::object user = qx::attr<"user">(source);
        py::object password = qx::attr<"password">(source);
        py::object encoding = qx::attr<"encoding">(connect);
        return cls(host, port, user, password, encoding, debug);
    }
    for (py::handle value : {a["host"], a["port"], a["user"], a["password"]})
        if (!qx::truth(value)) return py::none();
    return cls(a["host"], a["port"], a["user"], a["password"], a["charset"], debug);
}

py::object set_connect_debug(qx::Args<set_connect_debug_def> a) {
    py::handle self = a["self"];
    qx::set_attr<"debug">(self, a["debug"]);
    say(self, "已启用connect-debug");
    return py::none();
}

py::object connect_server(qx::Args<connect_server_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], commit_status = a["commit_status"];
    reporting_db_errors(call, self, "PostgreSQL数据库连接失败: ", [&] {
        py::object borrowed;
        if (qx::truth(qx::attr<"use_pool">(self)) &&
            !(borrowed = borrow(call, self)).is_none()) {
            qx::set_attr<"connection">(self, borrowed);
            qx::set_attr<"_using_pool_connection">(self, Py_True);
            say(self, "从连接池获取数据库连接");
        } else {
            py::dict params = params_of(
                self, {From::host, From::port, From::user, From::password, From::charset});
            params["connect_timeout"] = connect_timeout;
            py::object database = qx::attr<"_current_db">(self);
            if (qx::truth(database)) params["dbname"] = database;
            qx::set_attr<"connection">(self, connect(call, params));
            qx::set_attr<"_using_pool_connection">(self, Py_False);
            say(self, "创建新的直接数据库连接");
        }
        qx::set_attr<"autocommit">(qx::attr<"connection">(self),
                                   boolean(qx::truth(qx::enum_value(commit_status))));
    });
    return py::none();
}

py::object connect_status(qx::Args<connect_status_def> a) {
    const qx::Call& call = a.call();
    py::object status = call.global("Sql_Status"_name);
    py::object connection = qx::attr<"connection">(a["self"]);
    if (connection.is_none()) return qx::attr<"unconnected">(status);
    try {
        // The cursor goes when the probe returns.
        qx::call_attr<"execute">(qx::call_attr<"cursor">(connection), {"SELECT 1"_name});
    } catch (py::error_already_set& error) {
        if (!is_db_error(call, error)) throw;
        return qx::attr<"disconnected">(status);
    }
    return qx::attr<"connected">(status);
}

py::object safe_disconnect(qx::Args<safe_disconnect_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"];
    try {
        py::object connection = qx::attr<"connection">(self);
        // A borrowed connection that broke while lent still holds its slot in
        // the pool: it goes back all the same, to be discarded there, or the
        // pool runs dry for good. Any other closed connection stays put.
        const bool open = !connection.is_none() && !qx::truth(qx::attr<"closed">(connection));
        if (open ||
            (!connection.is_none() && qx::truth(qx::attr<"_using_pool_connection">(self)))) {
            // The attributes are cleared whatever happens to the connection.
            auto forget = [&] {
                qx::set_attr<"connection">(self, py::none());
                qx::set_attr<"_using_pool_connection">(self, Py_False);
            };
            try {
                try {
                    if (qx::truth(qx::attr<"_using_pool_connection">(self)) &&
                        give_back(call, self, connection, !open)) {
                        say(self, "连接已归还到连接池");
                    } else if (!open) {
                        return py::none();  // no pool to take it: it stays
                    } else {
                        qx::call_attr<"close">(connection);
                        say(self, "直接连接已关闭");
                    }
                } catch (py::error_already_set& error) {
                    if (!qx::matches(error, PyExc_Exception)) throw;
                    say(self, "关闭连接时发生错误: ", error.value());
                }
            } catch (std::exception&) {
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
py::object disconnect_server(qx::Args<disconnect_server_def> a) {
    return safe_disconnect_of(a["self"]);
}

// Opens no connection: a with block needs connect_server to be called before it or inside it.
py::object enter(qx::Args<enter_def> a) { return py::reinterpret_borrow<py::object>(a["self"]); }

// The None returned is falsy, so an exception raised in the with block carries on after the
// disconnect.
py::object exit(qx::Args<exit_def> a) { return safe_disconnect_of(a["self"]); }

py::object del(qx::Args<del_def> a) { return safe_disconnect_of(a["self"]); }

}  // namespace qxpg
