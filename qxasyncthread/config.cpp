// qx_asyncThreadPool: construction, group settings, task list and state.
#include "pool.hpp"

namespace qxasync {

py::object status(const qx::Call& c, const char* member) {
    return c.global("qx_asythread_status").attr(member);
}

bool is_running(const qx::Call& c, py::handle pool) {
    // `==` as Python evaluates it in an `if`, not an identity test.
    py::object equal = py::reinterpret_steal<py::object>(
        PyObject_RichCompare(pool.attr("_status").ptr(), status(c, "running").ptr(), Py_EQ));
    if (!equal) throw py::error_already_set();
    int truth = PyObject_IsTrue(equal.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

void refuse_while_running(const qx::Call& c) {
    qx::raise(c.global("qx_asyerror").ptr(), "Exist Task is Running, Start Failed");
}

namespace {

bool negative(py::handle value) {
    return value < py::int_(0);
}

}  // namespace

py::object init(qx::Call& c) {
    py::handle self = c[0];
    py::object max_workers = c.arg(1);
    self.attr("max_workers") = max_workers.is_none() ? py::int_(5) : max_workers;
    self.attr("_status") = status(c, "unstart");
    self.attr("_asythreads") = py::list();
    self.attr("_results") = py::none();
    self.attr("_group_size") = c[2];
    self.attr("_group_interval") = c[3];
    return py::none();
}

py::object set_group_exec_interval(qx::Call& c) {
    py::handle self = c[0];
    // Both checks come before either store, so a refused call changes nothing.
    if (negative(c[1])) qx::raise(c.global("qx_asyerror").ptr(), "Group size cannot be negative");
    if (negative(c[2]))
        qx::raise(c.global("qx_asyerror").ptr(), "Time interval cannot be negative");
    self.attr("_group_size") = c[1];
    self.attr("_group_interval") = c[2];
    return py::none();
}

py::object get_status(qx::Call& c) { return c[0].attr("_status"); }

py::object put(qx::Call& c) {
    // Called once per task: kept to the bare calls.
    static PyObject* const tasks_name = PyUnicode_InternFromString("_asythreads");
    static PyObject* const append_name = PyUnicode_InternFromString("append");
    py::object tasks = c[0].attr(tasks_name);
    py::list entry(3);
    for (size_t i = 0; i < 3; ++i) entry[i] = c[i + 1];
    if (PyList_CheckExact(tasks.ptr())) {
        if (PyList_Append(tasks.ptr(), entry.ptr()) < 0) throw py::error_already_set();
    } else {
        tasks.attr(append_name)(entry);
    }
    return py::none();
}

py::object enter(qx::Call& c) { return c.arg(0); }

py::object exit(qx::Call& c) {
    // A run left by an exception inside the block must not keep the pool
    // refusing new runs.
    if (!c[1].is_none() && is_running(c, c[0])) c[0].attr("_status") = status(c, "finish");
    return py::bool_(false);
}

py::object get_results(qx::Call& c) { return c[0].attr("_results"); }

py::object clear(qx::Call& c) {
    py::handle self = c[0];
    if (is_running(c, self)) refuse_while_running(c);
    self.attr("_asythreads").attr("clear")();
    self.attr("_status") = status(c, "unstart");
    self.attr("_group_size") = py::int_(0);
    self.attr("_group_interval") = py::float_(0.0);
    return py::none();
}

}  // namespace qxasync
