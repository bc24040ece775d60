// The pool's state, configuration, task intake and life cycle.
#include "pool.hpp"

namespace qxthread {

namespace {

py::object status_of(py::handle self) { return qx::attr<"status">(self); }

}  // namespace

py::object init(qx::Args<init_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    qx::set_attr<"max_workers">(self, a["max_workers"]);
    qx::set_attr<"daemon">(self, a["daemon"]);
    qx::set_attr<"status">(self, status_member(c, "unstarted"_name));
    qx::set_attr<"task_count">(self, py::int_(0));
    qx::set_attr<"task_finished_count">(self, py::int_(0));
    qx::set_attr<"task_unfinished_count">(self, py::int_(0));
    // Each global is looked up where it is used, as the names in a body are.
    qx::set_attr<"_task_queue">(self, qx::call_attr<"Queue">(c.global("queue"_name)));
    qx::set_attr<"_result_queue">(self, qx::call_attr<"Queue">(c.global("queue"_name)));
    qx::set_attr<"_workers">(self, py::list());
    qx::set_attr<"_stop_event">(self, qx::call_attr<"Event">(c.global("threading"_name)));
    qx::set_attr<"_group_size">(self, py::int_(0));
    qx::set_attr<"_group_interval">(self, py::float_(0.0));
    qx::set_attr<"_lock">(self, qx::call_attr<"Lock">(c.global("threading"_name)));
    return py::none();
}

py::object set_group_exec_interval(qx::Args<set_group_exec_interval_def> a) {
    py::handle self = a["self"], group = a["group"], interval = a["time_interval"];
    py::object zero = py::int_(0);
    if (qx::compare(group, zero, Py_LT))
        qx::raise(PyExc_ValueError, "Group size cannot be negative");
    if (qx::compare(interval, zero, Py_LT))
        qx::raise(PyExc_ValueError, "Time interval cannot be negative");
    // A fractional group size would make every group pass fail silently.
    if (!PyLong_Check(group.ptr()))
        qx::raise(PyExc_TypeError, "Group size must be an integer, not " +
                                       std::string(Py_TYPE(group.ptr())->tp_name));
    qx::set_attr<"_group_size">(self, group);
    qx::set_attr<"_group_interval">(self, interval);
    return py::none();
}

py::object put(qx::Args<put_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    // status in (running, finished): identity, then equality, item by item
    py::object status = status_of(self);
    if (qx::compare(status_member(c, "running"_name), status, Py_EQ) ||
        qx::compare(status_member(c, "finished"_name), status, Py_EQ))
        qx::raise(PyExc_RuntimeError, "Cannot add tasks after pool has started");
    py::object task = py::make_tuple(a["func"], a["args"], a["kwargs"]);
    Held held(qx::attr<"_lock">(self));
    queue_put(c, qx::attr<"_task_queue">(self), task);
    add(self, "task_count"_name, 1);
    add(self, "task_unfinished_count"_name, 1);
    return py::none();
}

void check_max_workers(py::handle self) {
    py::object count = qx::attr<"max_workers">(self);
    // Without a worker the queued tasks would never run.
    if (!PyLong_Check(count.ptr()) || !qx::compare(count, py::int_(1), Py_GE))
        qx::raise(PyExc_ValueError, "max_workers must be an integer of at least 1, not " +
                                        qx::str(py::repr(count)));
}

py::object start_worker(const qx::Call& c, py::handle self, py::handle run_event,
                        py::handle daemon) {
    py::object threading = c.global("threading"_name);
    py::object thread_type = qx::attr<"Thread">(threading);
    py::object thread =
        qx::call_with_keyword(thread_type, "target"_name, qx::attr<"_worker">(self));
    qx::set_attr<"daemon">(thread, daemon);
    // The thread learns which run it serves from this table once it runs.
    py::object runs = qx::state<State>(c.module()).runs;
    runs[thread] = run_event;
    try {
        qx::call_attr<"start">(thread);
    } catch (std::exception&) {
        if (PyDict_DelItem(runs.ptr(), thread.ptr()) < 0) PyErr_Clear();
        throw;
    }
    return thread;
}

py::object start(qx::Args<start_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    if (!qx::compare(status_of(self), status_member(c, "unstarted"_name), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Pool can only be started from unstarted state");
    check_max_workers(self);
    qx::set_attr<"status">(self, status_member(c, "running"_name));
    py::object run_event = qx::attr<"_stop_event">(self);
    py::object count = qx::attr<"max_workers">(self);
    for (py::handle ignored : py::iterable(qx::builtin("range")(count))) {
        (void)ignored;
        py::object thread = start_worker(c, self, run_event, qx::attr<"daemon">(self));
        qx::call_attr<"append">(qx::attr<"_workers">(self), {thread});
    }
    return py::none();
}

py::object start_and_wait(qx::Args<start_and_wait_def> a) {
    py::handle self = a["self"];
    qx::call_attr<"start">(self);
    py::object results = qx::call_attr<"_result_generator">(self);
    return qx::take(PySequence_List(results.ptr()));
}

py::object clear(qx::Args<clear_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    if (qx::compare(status_of(self), status_member(c, "running"_name), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Cannot clear tasks while pool is running");
    py::object queue = c.global("queue"_name);
    py::object threading = c.global("threading"_name);
    Held held(qx::attr<"_lock">(self));
    drain(c, qx::attr<"_task_queue">(self));
    // Workers of earlier runs may still wait on the old queue: a fresh one
    // keeps them from taking tasks of the next run.
    qx::set_attr<"_task_queue">(self, qx::call_attr<"Queue">(queue));
    // Results of an earlier run must not pass for the next run's.
    drain(c, qx::attr<"_result_queue">(self));
    qx::set_attr<"task_count">(self, py::int_(0));
    qx::set_attr<"task_unfinished_count">(self, py::int_(0));
    qx::set_attr<"task_finished_count">(self, py::int_(0));
    // A fresh event lets the next run start; workers of earlier runs still
    // hold theirs and know they are no longer the pool's. It is in place
    // before the pool reads as unstarted, so a start from another thread
    // never runs under the stopped event.
    qx::set_attr<"_stop_event">(self, qx::call_attr<"Event">(threading));
    qx::set_attr<"status">(self, status_member(c, "unstarted"_name));
    return py::none();
}

py::object stop_any_way(qx::Args<stop_any_way_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    qx::set_attr<"status">(self, status_member(c, "terminated"_name));
    qx::call_attr<"set">(qx::attr<"_stop_event">(self));
    {
        Held held(qx::attr<"_lock">(self));
        drain(c, qx::attr<"_task_queue">(self));
        drain(c, qx::attr<"_result_queue">(self));
    }
    py::object timeout = py::float_(0.1);
    for (py::handle thread : py::iterable(qx::attr<"_workers">(self))) {
        if (!qx::truth(qx::call_attr<"is_alive">(thread))) continue;
        qx::call_with_keyword(qx::attr<"join">(thread), "timeout"_name, timeout);
    }
    return py::none();
}

py::object enter(qx::Args<enter_def> a) { return py::reinterpret_borrow<py::object>(a["self"]); }

namespace {

// Waits until every counted task of the running pool is processed, taking
// and discarding the results that arrive meanwhile; results the caller has
// already collected are not waited for.
void wait_processed(const qx::Call& c, py::handle self) {
    py::object slice = py::float_(stop_check_interval);
    try {
        for (;;) {
            {
                Held held(qx::attr<"_lock">(self));
                if (qx::compare(qx::attr<"task_finished_count">(self),
                                qx::attr<"task_count">(self), Py_GE))
                    break;
            }
            if (is_set(c, qx::attr<"_stop_event">(self))) return;
            result_within(c, self, slice);
        }
        drain(c, qx::attr<"_result_queue">(self));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        fail_collection(c, self, error);
    }
}

}  // namespace

py::object exit(qx::Args<exit_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    if (!a["exc_type"].is_none())
        qx::call_attr<"stopAnyWay">(self);
    else if (qx::compare(status_of(self), status_member(c, "running"_name), Py_EQ))
        wait_processed(c, self);
    return py::bool_(false);
}

}  // namespace qxthread
