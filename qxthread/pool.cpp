// The pool's state, configuration, task intake and life cycle.
#include "pool.hpp"

namespace qxthread {

namespace {

py::object status_of(py::handle self) { return qx::getattr(self, "status"_name); }

}  // namespace

py::object init(qx::Args<init_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    qx::setattr(self, "max_workers"_name, a["max_workers"]);
    qx::setattr(self, "daemon"_name, a["daemon"]);
    qx::setattr(self, "status"_name, status_member(c, "unstarted"_name));
    qx::setattr(self, "task_count"_name, py::int_(0));
    qx::setattr(self, "task_finished_count"_name, py::int_(0));
    qx::setattr(self, "task_unfinished_count"_name, py::int_(0));
    // Each global is looked up where it is used, as the names in a body are.
    qx::setattr(self, "_task_queue"_name, qx::call_method(c.global("queue"_name), "Queue"_name));
    qx::setattr(self, "_result_queue"_name, qx::call_method(c.global("queue"_name), "Queue"_name));
    qx::setattr(self, "_workers"_name, py::list());
    qx::setattr(self, "_stop_event"_name,
                qx::call_method(c.global("threading"_name), "Event"_name));
    qx::setattr(self, "_group_size"_name, py::int_(0));
    qx::setattr(self, "_group_interval"_name, py::float_(0.0));
    qx::setattr(self, "_lock"_name, qx::call_method(c.global("threading"_name), "Lock"_name));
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
    qx::setattr(self, "_group_size"_name, group);
    qx::setattr(self, "_group_interval"_name, interval);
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
    Held held(qx::getattr(self, "_lock"_name));
    queue_put(c, qx::getattr(self, "_task_queue"_name), task);
    add(self, "task_count"_name, 1);
    add(self, "task_unfinished_count"_name, 1);
    return py::none();
}

void check_max_workers(py::handle self) {
    py::object count = qx::getattr(self, "max_workers"_name);
    // Without a worker the queued tasks would never run.
    if (!PyLong_Check(count.ptr()) || !qx::compare(count, py::int_(1), Py_GE))
        qx::raise(PyExc_ValueError, "max_workers must be an integer of at least 1, not " +
                                        qx::str(py::repr(count)));
}

py::object start_worker(const qx::Call& c, py::handle self, py::handle run_event,
                        py::handle daemon) {
    py::object threading = c.global("threading"_name);
    py::object thread_type = qx::getattr(threading, "Thread"_name);
    py::object thread =
        qx::call_with_keyword(thread_type, "target"_name, qx::getattr(self, "_worker"_name));
    qx::setattr(thread, "daemon"_name, daemon);
    // The thread learns which run it serves from this table once it runs.
    py::object runs = qx::state<State>(c.module()).runs;
    runs[thread] = run_event;
    try {
        qx::call_method(thread, "start"_name);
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
    qx::setattr(self, "status"_name, status_member(c, "running"_name));
    py::object run_event = qx::getattr(self, "_stop_event"_name);
    py::object count = qx::getattr(self, "max_workers"_name);
    for (py::handle ignored : py::iterable(qx::builtin("range")(count))) {
        (void)ignored;
        py::object thread = start_worker(c, self, run_event, qx::getattr(self, "daemon"_name));
        qx::call_method(qx::getattr(self, "_workers"_name), "append"_name, {thread});
    }
    return py::none();
}

py::object start_and_wait(qx::Args<start_and_wait_def> a) {
    py::handle self = a["self"];
    qx::call_method(self, "start"_name);
    py::object results = qx::call_method(self, "_result_generator"_name);
    return qx::take(PySequence_List(results.ptr()));
}

py::object clear(qx::Args<clear_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    if (qx::compare(status_of(self), status_member(c, "running"_name), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Cannot clear tasks while pool is running");
    py::object queue = c.global("queue"_name);
    py::object threading = c.global("threading"_name);
    Held held(qx::getattr(self, "_lock"_name));
    drain(c, qx::getattr(self, "_task_queue"_name));
    // Workers of earlier runs may still wait on the old queue: a fresh one
    // keeps them from taking tasks of the next run.
    qx::setattr(self, "_task_queue"_name, qx::call_method(queue, "Queue"_name));
    // Results of an earlier run must not pass for the next run's.
    drain(c, qx::getattr(self, "_result_queue"_name));
    qx::setattr(self, "task_count"_name, py::int_(0));
    qx::setattr(self, "task_unfinished_count"_name, py::int_(0));
    qx::setattr(self, "task_finished_count"_name, py::int_(0));
    qx::setattr(self, "status"_name, status_member(c, "unstarted"_name));
    // A fresh event lets the next run start; workers of earlier runs still
    // hold theirs and know they are no longer the pool's.
    qx::setattr(self, "_stop_event"_name, qx::call_method(threading, "Event"_name));
    return py::none();
}

py::object stop_any_way(qx::Args<stop_any_way_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    qx::setattr(self, "status"_name, status_member(c, "terminated"_name));
    qx::call_method(qx::getattr(self, "_stop_event"_name), "set"_name);
    {
        Held held(qx::getattr(self, "_lock"_name));
        drain(c, qx::getattr(self, "_task_queue"_name));
        drain(c, qx::getattr(self, "_result_queue"_name));
    }
    py::object timeout = py::float_(0.1);
    for (py::handle thread : py::iterable(qx::getattr(self, "_workers"_name))) {
        if (!qx::truth(qx::call_method(thread, "is_alive"_name))) continue;
        qx::call_with_keyword(qx::getattr(thread, "join"_name), "timeout"_name, timeout);
    }
    return py::none();
}

py::object enter(qx::Args<enter_def> a) { return py::reinterpret_borrow<py::object>(a["self"]); }

namespace {

// Waits until every counted task of the running pool is processed, taking
// and discarding the results that arrive meanwhile; results the caller has
// already collected are not waited for.
void wait_processed(const qx::Call& c, py::handle self) {
    py::object slice = py::float_(0.05);
    try {
        for (;;) {
            {
                Held held(qx::getattr(self, "_lock"_name));
                if (qx::compare(qx::getattr(self, "task_finished_count"_name),
                                qx::getattr(self, "task_count"_name), Py_GE))
                    break;
            }
            if (is_set(c, qx::getattr(self, "_stop_event"_name))) return;
            try {
                queue_get(c, qx::getattr(self, "_result_queue"_name), slice);
            } catch (py::error_already_set& error) {
                if (!is_queue_empty(c, error)) throw;
            }
        }
        drain(c, qx::getattr(self, "_result_queue"_name));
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
        qx::call_method(self, "stopAnyWay"_name);
    else if (qx::compare(status_of(self), status_member(c, "running"_name), Py_EQ))
        wait_processed(c, self);
    return py::bool_(false);
}

}  // namespace qxthread
