// Stand-ins until the catalogue listings land.
#include "members.hpp"

namespace qxpg {

py::object exists_db(qx::Call&) { qx::raise(PyExc_NotImplementedError, "exists_db"); }
py::object exists_table(qx::Call&) { qx::raise(PyExc_NotImplementedError, "exists_table"); }
py::object showDatabases(qx::Call&) { qx::raise(PyExc_NotImplementedError, "showDatabases"); }
py::object showViews(qx::Call&) { qx::raise(PyExc_NotImplementedError, "showViews"); }
py::object showTables(qx::Call&) { qx::raise(PyExc_NotImplementedError, "showTables"); }
py::object exists_view(qx::Call&) { qx::raise(PyExc_NotImplementedError, "exists_view"); }

}  // namespace qxpg
