// qxpostgre: the PostgreSQL connection object, imported from inside its
// package next to the status enums of dbstates.
#include <string>

#include "pool.hpp"
#include "qx/toolkit.hpp"

namespace qxpg {
py::object make_class(py::module_& module);  // class_body.cpp
}

namespace {

// `from <package> import *` into `module`: the names of __all__, or else the
// public names, as the import statement binds them.
void import_star(py::module_& module, py::handle source) {
    py::object names;
    if (py::hasattr(source, "__all__")) {
        names = source.attr("__all__");
        for (py::handle name : names) {
            if (!PyUnicode_Check(name.ptr())) {
                PyErr_Format(PyExc_TypeError, "Item in %s.__all__ must be str, not %.100s",
                             qx::str(source.attr("__name__")).c_str(),
                             Py_TYPE(name.ptr())->tp_name);
                throw py::error_already_set();
            }
            module.attr(name) = source.attr(name);
        }
        return;
    }
    py::dict dict = source.attr("__dict__");
    for (auto item : dict) {
        py::str name = py::reinterpret_borrow<py::str>(item.first);
        if (qx::str(name).starts_with("_")) continue;
        module.attr(name) = item.second;
    }
}

void body(py::module_& module) {
    std::string name = qx::str(module.attr("__name__"));
    if (auto dot = name.rfind('.'); dot != std::string::npos)
        module.attr("__package__") = py::str(name.substr(0, dot));
    module.attr("__doc__") = py::none();

    py::dict globals = module.attr("__dict__");
    for (const char* absolute : {"re", "threading", "time", "psycopg2"})
        module.attr(absolute) = qx::import(absolute);

    // from psycopg2 import sql, pool
    py::tuple from_list = py::make_tuple("sql", "pool");
    py::object psycopg2 = qx::take(
        PyImport_ImportModuleLevel("psycopg2", globals.ptr(), nullptr, from_list.ptr(), 0));
    for (const char* sub : {"sql", "pool"}) module.attr(sub) = qx::import_from(psycopg2, sub);

    // from .dbstates import *  (fails outside a package, as the statement does)
    py::tuple star = py::make_tuple("*");
    import_star(module, qx::take(PyImport_ImportModuleLevel("dbstates", globals.ptr(),
                                                            globals.ptr(), star.ptr(), 1)));

    module.attr("__all__") = py::list(py::make_tuple("qx_postgresql"));
    module.attr("qx_postgresql") = qxpg::make_class(module);
}

}  // namespace

QX_MODULE_WITH_STATE(qxpostgre, body, qx::new_state<qxpg::PoolState>)
