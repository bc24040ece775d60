// The pool's state, configuration, task intake and life cycle.
#include "pool.hpp"

namespace qxthread {

namespace {

py::object status_of(py::handle self) { return get(self, QX_NAME("status")); }

}  // namespace

py::object init(qx::Call& c) {
    py::handle self = c[0];
    set(self, QX_NAME("max_workers"), c[1]);
    set(self, QX_NAME("daemon"), c[2]);
    set(self, QX_NAME("status"), status_member(c, QX_NAME("unstarted")));
    set(self, QX_NAME("task_count"), small_int(0));
    set(self, QX_NAME("task_finished_count"), small_int(0));
    set(self, QX_NAME("task_unfinished_count"), small_int(0));
    // Each global is looked up where it is used, as the names in a body are.
    set(self, QX_NAME("_task_queue"), call(global(c, QX_NAME("queue")), QX_NAME("Queue")));
    set(self, QX_NAME("_result_queue"), call(global(c, QX_NAME("queue")), QX_NAME("Queue")));
    set(self, QX_NAME("_workers"), py::list());
    set(self, QX_NAME("_stop_event"), call(global(c, QX_NAME("threading")), QX_NAME("Event")));
    set(self, QX_NAME("_group_size"), small_int(0));
    set(self, QX_NAME("_group_interval"), py::float_(0.0));
    set(self, QX_NAME("_lock"), call(global(c, QX_NAME("threading")), QX_NAME("Lock")));
    return py::none();
}

py::object set_group_exec_interval(qx::Call& c) {
    py::handle self = c[0], group = c[1], interval = c[2];
    py::object zero = small_int(0);
    if (compare(group, zero, Py_LT)) qx::raise(PyExc_ValueError, "Group size cannot be negative");
    if (compare(interval, zero, Py_LT))
        qx::raise(PyExc_ValueError, "Time interval cannot be negative");
    // A fractional group size would make every group pass fail silently.
    if (!PyLong_Check(group.ptr()))
        qx::raise(PyExc_TypeError, "Group size must be an integer, not " +
                                       std::string(Py_TYPE(group.ptr())->tp_name));
    set(self, QX_NAME("_group_size"), group);
    set(self, QX_NAME("_group_interval"), interval);
    return py::none();
}

py::object put(qx::Call& c) {
    py::handle self = c[0];
    // status in (running, finished): identity, then equality, item by item
    py::object status = status_of(self);
    if (compare(status_member(c, QX_NAME("running")), status, Py_EQ) ||
        compare(status_member(c, QX_NAME("finished")), status, Py_EQ))
        qx::raise(PyExc_RuntimeError, "Cannot add tasks after pool has started");
    py::object task = py::make_tuple(c[1], c[2], c[3]);
    Held held(get(self, QX_NAME("_lock")));
    queue_put(c, get(self, QX_NAME("_task_queue")), task);
    add(self, QX_NAME("task_count"), 1);
    add(self, QX_NAME("task_unfinished_count"), 1);
    return py::none();
}

void check_max_workers(py::handle self) {
    py::object count = get(self, QX_NAME("max_workers"));
    // Without a worker the queued tasks would never run.
    if (!PyLong_Check(count.ptr()) || !compare(count, small_int(1), Py_GE))
        qx::raise(PyExc_ValueError, "max_workers must be an integer of at least 1, not " +
                                        qx::str(py::repr(count)));
}

py::object start_worker(const qx::Call& c, py::handle self, py::handle run_event,
                        py::handle daemon) {
    py::object threading = global(c, QX_NAME("threading"));
    py::object thread_type = get(threading, QX_NAME("Thread"));
    py::object thread =
        call_with_keyword(thread_type, QX_NAME("target"), get(self, QX_NAME("_worker")));
    set(thread, QX_NAME("daemon"), daemon);
    // The thread learns which run it serves from this table once it runs.
    py::object runs = qx::state<State>(c.module()).runs;
    runs[thread] = run_event;
    try {
        call(thread, QX_NAME("start"));
    } catch (...) {
        if (PyDict_DelItem(runs.ptr(), thread.ptr()) < 0) PyErr_Clear();
        throw;
    }
    return thread;
}

py::object start(qx::Call& c) {
    py::handle self = c[0];
    if (!compare(status_of(self), status_member(c, QX_NAME("unstarted")), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Pool can only be started from unstarted state");
    check_max_workers(self);
    set(self, QX_NAME("status"), status_member(c, QX_NAME("running")));
    py::object run_event = get(self, QX_NAME("_stop_event"));
    py::object count = get(self, QX_NAME("max_workers"));
    for (py::handle ignored : py::iterable(qx::builtin("range")(count))) {
        (void)ignored;
        py::object thread = start_worker(c, self, run_event, get(self, QX_NAME("daemon")));
        call(get(self, QX_NAME("_workers")), QX_NAME("append"), thread);
    }
    return py::none();
}

py::object start_and_wait(qx::Call& c) {
    py::handle self = c[0];
    call(self, QX_NAME("start"));
    py::object results = call(self, QX_NAME("_result_generator"));
    PyObject* list = PySequence_List(results.ptr());
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(list);
}

py::object clear(qx::Call& c) {
    py::handle self = c[0];
    if (compare(status_of(self), status_member(c, QX_NAME("running")), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Cannot clear tasks while pool is running");
    py::object queue = global(c, QX_NAME("queue"));
    py::object threading = global(c, QX_NAME("threading"));
    Held held(get(self, QX_NAME("_lock")));
    drain(c, get(self, QX_NAME("_task_queue")));
    // Workers of earlier runs may still wait on the old queue: a fresh one
    // keeps them from taking tasks of the next run.
    set(self, QX_NAME("_task_queue"), call(queue, QX_NAME("Queue")));
    // Results of an earlier run must not pass for the next run's.
    drain(c, get(self, QX_NAME("_result_queue")));
    set(self, QX_NAME("task_count"), small_int(0));
    set(self, QX_NAME("task_unfinished_count"), small_int(0));
    set(self, QX_NAME("task_finished_count"), small_int(0));
    set(self, QX_NAME("status"), status_member(c, QX_NAME("unstarted")));
    // A fresh event lets the next run start; workers of earlier runs still
    // hold theirs and know they are no longer the pool's.
    set(self, QX_NAME("_stop_event"), call(threading, QX_NAME("Event")));
    return py::none();
}

py::object stop_any_way(qx::Call& c) {
    py::handle self = c[0];
    set(self, QX_NAME("status"), status_member(c, QX_NAME("terminated")));
    call(get(self, QX_NAME("_stop_event")), QX_NAME("set"));
    {
        Held held(get(self, QX_NAME("_lock")));
        drain(c, get(self, QX_NAME("_task_queue")));
        drain(c, get(self, QX_NAME("_result_queue")));
    }
    py::object timeout = py::float_(0.1);
    for (py::handle thread : py::iterable(get(self, QX_NAME("_workers")))) {
        if (!truth(call(thread, QX_NAME("is_alive")))) continue;
        call_with_keyword(get(thread, QX_NAME("join")), QX_NAME("timeout"), timeout);
    }
    return py::none();
}

py::object enter(qx::Call& c) { return c.arg(0); }

namespace {

// Waits until every counted task of the running pool is processed, taking
// and discarding the results that arrive meanwhile; results the caller has
// already collected are not waited for.
void wait_processed(const qx::Call& c, py::handle self) {
    py::object slice = py::float_(0.05);
    try {
        for (;;) {
            {
                Held held(get(self, QX_NAME("_lock")));
                if (compare(get(self, QX_NAME("task_finished_count")),
                            get(self, QX_NAME("task_count")), Py_GE))
                    break;
            }
            if (is_set(c, get(self, QX_NAME("_stop_event")))) return;
            try {
                queue_get(c, get(self, QX_NAME("_result_queue")), slice);
            } catch (py::error_already_set& error) {
                if (!is_queue_empty(c, error)) throw;
            }
        }
        drain(c, get(self, QX_NAME("_result_queue")));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        fail_collection(c, self, error);
    }
}

}  // namespace

py::object exit(qx::Call& c) {
    py::handle self = c[0];
    if (!c[1].is_none())
        call(self, QX_NAME("stopAnyWay"));
    else if (compare(status_of(self), status_member(c, QX_NAME("running")), Py_EQ))
        wait_processed(c, self);
    return py::bool_(false);
}

}  // namespace qxthread
