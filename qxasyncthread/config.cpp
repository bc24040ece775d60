// qx_asyncThreadPool: construction, group settings, task list and state.
#include "pool.hpp"

namespace qxasync {

py::object status(const qx::Call& c, py::handle member) {
    return qx::getattr(c.global("qx_asythread_status"_name), member);
}

bool is_running(const qx::Call& c, py::handle pool) {
    // `==` as Python evaluates it in an `if`, not an identity test.
    return qx::condition(qx::attr<"_status">(pool), status(c, "running"_name), Py_EQ);
}

void refuse_while_running(const qx::Call& c) {
    qx::raise(c.global("qx_asyerror"_name).ptr(), "Exist Task is Running, Start Failed");
}

namespace {

// Compares as Python's `value < 0`, so zero passes as non-negative, and ints and floats are both
// accepted.
bool negative(py::handle value) { return qx::condition(value, py::int_(0), Py_LT); }

}  // namespace

py::object init(qx::Args<init_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"], max_workers = a["max_workers"];
    qx::set_attr<"max_workers">(self, max_workers.is_none() ? py::int_(5) : max_workers);
    qx::set_attr<"_status">(self, status(c, "unstart"_name));
    qx::set_attr<"_asythreads">(self, py::list());
    qx::set_attr<"_results">(self, py::none());
    qx::set_attr<"_group_size">(self, a["group"]);
    qx::set_attr<"_group_interval">(self, a["time_interval"]);
    return py::none();
}

py::object set_group_exec_interval(qx::Args<set_group_exec_interval_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"], group = a["group"], interval = a["time_interval"];
    // Both checks come before either store, so a refused call changes nothing.
    if (negative(group))
        qx::raise(c.global("qx_asyerror"_name).ptr(), "Group size cannot be negative");
    if (negative(interval))
        qx::raise(c.global("qx_asyerror"_name).ptr(), "Time interval cannot be negative");
    qx::set_attr<"_group_size">(self, group);
    qx::set_attr<"_group_interval">(self, interval);
    return py::none();
}

py::object get_status(qx::Args<get_status_def> a) { return qx::attr<"_status">(a["self"]); }

py::object put(qx::Args<put_def> a) {
    // Called once per task: kept to the bare calls.
    py::object tasks = qx::attr<"_asythreads">(a["self"]);
    py::list entry(3);
    entry[0] = a["func"];
    entry[1] = a["args"];
    entry[2] = a["kwargs"];
    if (PyList_CheckExact(tasks.ptr()))
        qx::check(PyList_Append(tasks.ptr(), entry.ptr()));
    else
        qx::call_attr<"append">(tasks, {entry});
    return py::none();
}

// Borrowing takes a new reference, so `with pool as p` binds p to the same pool object.
py::object enter(qx::Args<enter_def> a) { return py::reinterpret_borrow<py::object>(a["self"]); }

py::object exit(qx::Args<exit_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    // A run left by an exception inside the block must not keep the pool
    // refusing new runs.
    if (!a["exc_type"].is_none() && is_running(c, self))
        qx::set_attr<"_status">(self, status(c, "finish"_name));
    return py::bool_(false);
}

py::object get_results(qx::Args<get_results_def> a) { return qx::attr<"_results">(a["self"]); }

py::object clear(qx::Args<clear_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    if (is_running(c, self)) refuse_while_running(c);
    qx::call_attr<"clear">(qx::attr<"_asythreads">(self));
    qx::set_attr<"_status">(self, status(c, "unstart"_name));
    qx::set_attr<"_group_size">(self, py::int_(0));
    qx::set_attr<"_group_interval">(self, py::float_(0.0));
    return py::none();
}

}  // namespace qxasync
