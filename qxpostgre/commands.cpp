// Stand-ins until the command interpreter lands.
#include "members.hpp"

namespace qxpg {

py::object exec_cmd(qx::Call&) { qx::raise(PyExc_NotImplementedError, "exec_cmd"); }
py::object handle_psql_meta_command(qx::Call&) {
    qx::raise(PyExc_NotImplementedError, "_handle_psql_meta_command");
}
py::object handle_mysql_show_command(qx::Call&) {
    qx::raise(PyExc_NotImplementedError, "_handle_mysql_show_command");
}

}  // namespace qxpg
