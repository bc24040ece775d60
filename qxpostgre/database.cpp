// Database selection: use_database, setup and the current_db property.
#include "members.hpp"
#include "pool.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

// Database switching reports under the class-level switch.
template <class... Parts>
void class_say(py::handle self, const Parts&... parts) {
    say(py::type::of(self), parts...);
}

void require_name(py::handle db_name) {
    if (!qx::truth(db_name)) qx::raise(PyExc_ValueError, "Database name cannot be empty");
    check_name(db_name);
}

// An object on the class pool takes the whole pool with it to the new
// database; the check and the replacement are one step for the other users.
void rebuild_pool_for(const qx::Call& call, py::handle self, py::handle db_name) {
    if (!qx::truth(self.attr("use_pool"))) return;
    PoolLock lock(call);
    if (self.attr("_connection_pool").is_none()) return;
    py::object cls = py::type::of(self);
    cls.attr("close_pool")();
    py::dict params;
    params["minconn"] = default_minconn;
    params["maxconn"] = default_maxconn;
    add_params(params, self, {From::host, From::port, From::user, From::password});
    params["dbname"] = db_name;
    add_params(params, self, {From::charset});
    params["debug"] = qx::getattr(cls, "debug"_name);
    cls.attr("initialize_pool")(**params);
}

// Runs `body`; a database error is reported as a failed switch and raised on.
template <class Body>
void switching(const qx::Call& call, py::handle self, Body&& body) {
    reporting_db_errors(call, py::type::of(self), "切换数据库失败: ", body);
}

}  // namespace

py::object setup(qx::Args<setup_def> a) {
    py::handle self = a["self"];
    self.attr("use_database")(a["db_name"]);
    if (qx::truth(a["is_start_transaction"])) self.attr("startTransAction")();
    return py::none();
}

py::object use_database(qx::Args<use_database_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], db_name = a["db_name"];
    require_name(db_name);
    // Kept even when the switch fails below.
    self.attr("_current_db") = db_name;
    switching(call, self, [&] {
        if (!qx::truth(self.attr("exists_db")(db_name))) {
            self.attr("create_database")(db_name);
            class_say(self, "数据库 ", db_name, " 不存在，已创建");
        }
        self.attr("_safe_disconnect")();
        rebuild_pool_for(call, self, db_name);
        self.attr("connect_server")();
    });
    return py::none();
}

py::object current_db_get(qx::Args<current_db_get_def> a) {
    py::handle self = a["self"];
    py::object connection = self.attr("connection");
    if (connection.is_none() || qx::truth(connection.attr("closed")))
        return self.attr("_current_db");
    try {
        // On the pool the held connection says where it really is.
        if (qx::truth(self.attr("use_pool")) && !self.attr("_connection_pool").is_none())
            return connection.attr("info").attr("dbname");
        return self.attr("_current_db");
    } catch (py::error_already_set& error) {
        if (!qx::matches(error, PyExc_Exception)) throw;
        say(self, "获取当前数据库名失败: ", error.value());
        return self.attr("_current_db");
    }
}

py::object current_db_set(qx::Args<current_db_set_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], db_name = a["db_name"];
    require_name(db_name);
    py::object current = self.attr("current_db");
    if (qx::truth(current) && current.attr("lower")().equal(db_name.attr("lower")())) {
        class_say(self, "已经是数据库 ", db_name, "，无需切换");
        return py::none();
    }
    switching(call, self, [&] {
        if (!qx::truth(self.attr("exists_db")(db_name)))
            qx::raise(PyExc_ValueError, "Database '" + qx::str(db_name) + "' does not exist");
        self.attr("_safe_disconnect")();
        self.attr("_current_db") = db_name;
        rebuild_pool_for(call, self, db_name);
        self.attr("connect_server")();
        class_say(self, "已切换到数据库: ", db_name);
    });
    return py::none();
}

}  // namespace qxpg
