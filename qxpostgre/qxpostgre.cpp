// qxpostgre: the PostgreSQL connection object, imported from inside its
// package next to the status enums of dbstates.
#include <string>

#include "pool.hpp"
#include "support.hpp"
#include "qx/toolkit.hpp"

namespace qxpg {
py::object make_class(py::module_& module);  // class_body.cpp
}

namespace {

// `from <package> import *` into `module`: the names of __all__, or else the
// public names, as the import statement binds them.
void import_star(py::module_& module, py::handle source) {
    py::object names;
    if (qxpg::has_attr<"__all__">(source)) {
        names = qx::attr<"__all__">(source);
        for (py::handle name : names) {
            if (!PyUnicode_Check(name.ptr())) {
                PyErr_Format(PyExc_TypeError, "Item in %s.__all__ must be str, not %.100s",
                             qx::str(qx::attr<"__name__">(source)).c_str(),
                             Py_TYPE(name.ptr())->tp_name);
                throw py::error_already_set();
            }
            qx::setattr(module, name, qx::getattr(source, name));
        }
        return;
    }
    py::dict dict = qx::attr<"__dict__">(source);
    for (auto item : dict) {
        py::str name = py::reinterpret_borrow<py::str>(item.first);
        if (qx::str(name).starts_with("_")) continue;
        qx::setattr(module, name, item.second);
    }
}

void body(py::module_& module) {
    std::string name = qx::str(qx::attr<"__name__">(module));
    if (auto dot = name.rfind('.'); dot != std::string::npos)
        qx::set_attr<"__package__">(module, py::str(name.substr(0, dot)));
    qx::set_attr<"__doc__">(module, py::none());

    py::dict globals = qx::attr<"__dict__">(module);
    for (const char* absolute : {"re", "threading", "time", "psycopg2"})
        qx::setattr(module, py::str(absolute), qx::import(absolute));

    // from psycopg2 import sql, pool
    py::tuple from_list = py::make_tuple("sql", "pool");
    py::object psycopg2 = qx::take(
        PyImport_ImportModuleLevel("psycopg2", globals.ptr(), nullptr, from_list.ptr(), 0));
    for (const char* sub : {"sql", "pool"})
        qx::setattr(module, py::str(sub), qx::import_from(psycopg2, sub));

    // from .dbstates import *  (fails outside a package, as the statement does)
    py::tuple star = py::make_tuple("*");
    import_star(module, qx::take(PyImport_ImportModuleLevel("dbstates", globals.ptr(),
                                                            globals.ptr(), star.ptr(), 1)));

    qx::set_attr<"__all__">(module, py::list(py::make_tuple("qx_postgresql")));
    qx::set_attr<"qx_postgresql">(module, qxpg::make_class(module));
}

}  // namespace

QX_MODULE_WITH_STATE(qxpostgre, body, qx::new_state<qxpg::PoolState>)
