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
    if (!qx::truth(qx::attr<"use_pool">(self))) return;
    PoolLock lock(call);
    if (qx::attr<"_connection_pool">(self).is_none()) return;
    py::object cls = py::type::of(self);
    qx::call_attr<"close_pool">(cls);
    py::dict params;
    params["minconn"] = default_minconn;
    params["maxconn"] = default_maxconn;
    add_params(params, self, {From::host, From::port, From::user, From::password});
    params["dbname"] = db_name;
    add_params(params, self, {From::charset});
    params["debug"] = qx::attr<"debug">(cls);
    qx::attr<"initialize_pool">(cls)(**params);
}

// Runs `body`; a database error is reported as a failed switch and raised on.
template <class Body>
void switching(const qx::Call& call, py::handle self, Body&& body) {
    reporting_db_errors(call, py::type::of(self), "切换数据库失败: ", body);
}

}  // namespace

py::object setup(qx::Args<setup_def> a) {
    py::handle self = a["self"];
    qx::call_attr<"use_database">(self, {a["db_name"]});
    if (qx::truth(a["is_start_transaction"])) qx::call_attr<"startTransAction">(self);
    return py::none();
}

py::object use_database(qx::Args<use_database_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], db_name = a["db_name"];
    require_name(db_name);
    // Kept even when the switch fails below.
    qx::set_attr<"_current_db">(self, db_name);
    switching(call, self, [&] {
        if (!qx::truth(qx::call_attr<"exists_db">(self, {db_name}))) {
            qx::call_attr<"create_database">(self, {db_name});
            class_say(self, "数据库 ", db_name, " 不存在，已创建");
        }
        qx::call_attr<"_safe_disconnect">(self);
        rebuild_pool_for(call, self, db_name);
        qx::call_attr<"connect_server">(self);
    });
    return py::none();
}

py::object current_db_get(qx::Args<current_db_get_def> a) {
    py::handle self = a["self"];
    py::object connection = qx::attr<"connection">(self);
    if (connection.is_none() || qx::truth(qx::attr<"closed">(connection)))
        return qx::attr<"_current_db">(self);
    try {
        // On the pool the held connection says where it really is.
        if (qx::truth(qx::attr<"use_pool">(self)) && !qx::attr<"_connection_pool">(self).is_none())
            return qx::attr<"dbname">(qx::attr<"info">(connection));
        return qx::attr<"_current_db">(self);
    } catch (py::error_already_set& error) {
        if (!qx::matches(error, PyExc_Exception)) throw;
        say(self, "获取当前数据库名失败: ", error.value());
        return qx::attr<"_current_db">(self);
    }
}

py::object current_db_set(qx::Args<current_db_set_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], db_name = a["db_name"];
    require_name(db_name);
    py::object current = qx::attr<"current_db">(self);
    if (qx::truth(current) &&
        qx::call_attr<"lower">(current).equal(qx::call_attr<"lower">(db_name))) {
        class_say(self, "已经是数据库 ", db_name, "，无需切换");
        return py::none();
    }
    switching(call, self, [&] {
        if (!qx::truth(qx::call_attr<"exists_db">(self, {db_name})))
            qx::raise(PyExc_ValueError, "Database '" + qx::str(db_name) + "' does not exist");
        qx::call_attr<"_safe_disconnect">(self);
        qx::set_attr<"_current_db">(self, db_name);
        rebuild_pool_for(call, self, db_name);
        qx::call_attr<"connect_server">(self);
        class_say(self, "已切换到数据库: ", db_name);
    });
    return py::none();
}

}  // namespace qxpg
