// The class qx_postgresql as its body reads in Python: the class attributes,
// then every member in definition order with its decorator. Each member's
// def line and docstring stand in members.hpp, its behaviour in the file
// named there.
#include "members.hpp"

namespace qxpg {
namespace {

// A name of the module namespace as the class body sees it: globals, then
// builtins.
py::object name(py::handle module, const char* key) {
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(module.ptr()), key);
    if (found == nullptr) return qx::builtin(key);
    return py::reinterpret_borrow<py::object>(found);
}

}  // namespace

py::object make_class(py::module_& module) {
    py::object None = py::none();
    auto optional = [&](py::handle type) { return qx::union_of(type, None); };

    qx::ClassBuilder cls(module, "qx_postgresql");
    py::dict class_annotations;
    cls.set("__annotations__", class_annotations);

    cls.set("_connection_pool", None);
    class_annotations["_connection_pool"] =
        optional(qx::attr<"SimpleConnectionPool">(qx::attr<"pool">(name(module, "psycopg2"))));
    cls.set("_healthcheck_thread", None);
    class_annotations["_healthcheck_thread"] =
        optional(qx::attr<"Thread">(name(module, "threading")));
    cls.set("_healthcheck_running", py::bool_(false));
    cls.set("debug", py::bool_(false));

    cls.class_method<set_pool_debug>();
    cls.method<set_connect_debug>();
    cls.class_method<initialize_pool>();
    cls.class_method<start_healthcheckthread>();
    cls.class_method<stop_healthcheckthread>();
    cls.class_method<close_pool>();
    cls.method<init>();
    cls.class_method<getInstance>();
    cls.method<connect_server>();
    cls.method<setup>();
    cls.method<use_database>();
    cls.method<exec_cmd>();
    cls.method<exec_language>();
    cls.property<isolation_get, isolation_set>();
    cls.method<quick_select>();
    cls.method<handle_psql_meta_command>();
    cls.method<handle_mysql_show_command>();
    cls.property<commit_status_get, commit_status_set>();
    cls.property<current_db_get, current_db_set>();
    cls.method<startTransAction>();
    cls.method<commit>();
    cls.method<rollback>();
    cls.property<connect_status>();
    cls.method<exists_db>();
    cls.method<create_database>();
    cls.method<exists_table>();
    cls.method<showDatabases>();
    cls.method<showViews>();
    cls.method<showTables>();
    cls.method<exists_view>();
    cls.method<drop_table>();
    cls.method<drop_database>();
    cls.method<drop_view>();
    cls.method<getEncryAccountPassword>();
    cls.method<resetPassword>();
    cls.method<createAdminAccount>();
    cls.method<createOnlyReadAccount>();
    cls.method<createDefaultAccount>();
    cls.method<deleteAccountAnyWay>();
    cls.method<showAllAccountWithPermission>();
    cls.static_method<print_as_table>();
    cls.method<disconnect_server>();
    cls.method<enter>();
    cls.method<exit>();
    cls.method<safe_disconnect>();
    cls.method<del>();
    return cls.build();
}

}  // namespace qxpg
