// Worker threads: the loop every worker runs and the processing of one task.
// Bodies run with the GIL held; every wait goes through a Python call that
// releases it (the queue's timed get, time.sleep).
#include "pool.hpp"

#include <chrono>
#include <thread>
#include <vector>

namespace qxthread {

namespace {

// The pool and run the current thread's worker loop serves, so that
// _process_task can tell a task of a run that `clear` has since retired.
struct Serving {
    PyObject* pool = nullptr;
    PyObject* run_event = nullptr;
};
thread_local Serving serving;

class Serve {
public:
    Serve(py::handle pool, py::handle run_event) : saved_(serving) {
        serving = {pool.ptr(), run_event.ptr()};
    }
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;
    ~Serve() { serving = saved_; }

private:
    Serving saved_;
};

// A run is the pool's current one while its stop event is still the pool's.
bool is_current(py::handle self, py::handle run_event) {
    return get(self, QX_NAME("_stop_event")).ptr() == run_event.ptr();
}

// The stop event of the run that started this thread.
py::object claim_run_event(const qx::Call& c, py::handle self) {
    py::object runs = qx::state<State>(c.module()).runs;
    py::object me = call(global(c, QX_NAME("threading")), QX_NAME("current_thread"));
    PyObject* found = PyDict_GetItemWithError(runs.ptr(), me.ptr());
    if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return get(self, QX_NAME("_stop_event"));  // called outside `start`
    }
    py::object event = py::reinterpret_borrow<py::object>(found);
    if (PyDict_DelItem(runs.ptr(), me.ptr()) < 0) throw py::error_already_set();
    return event;
}

void process(py::handle self, py::handle task) {
    call(self, QX_NAME("_process_task"), task);
}

// Puts tasks taken but not processed back, so none of them is lost.
void give_back(const qx::Call& c, py::handle self, py::handle run_event, const std::vector<py::object>& tasks,
               size_t from) {
    if (from >= tasks.size() || !is_current(self, run_event)) return;
    py::object queue = get(self, QX_NAME("_task_queue"));
    for (size_t i = from; i < tasks.size(); ++i) queue_put(c, queue, tasks[i]);
}

// One group pass; answers how many tasks it took.
size_t group_pass(const qx::Call& c, py::handle self, py::handle run_event,
                  py::handle group_size) {
    py::object queue = get(self, QX_NAME("_task_queue"));
    Py_ssize_t repetitions = PyNumber_AsSsize_t(group_size.ptr(), PyExc_OverflowError);
    if (repetitions == -1 && PyErr_Occurred()) throw py::error_already_set();
    std::vector<py::object> tasks;
    for (Py_ssize_t i = 0; i < repetitions; ++i) {
        if (queue_empty(c, queue)) continue;
        try {
            tasks.push_back(queue_get_nowait(c, queue));
        } catch (py::error_already_set& error) {
            // Another worker took the last task first.
            if (!is_queue_empty(c, error)) throw;
        }
    }
    if (tasks.empty()) return 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        try {
            process(self, tasks[i]);
        } catch (...) {
            give_back(c, self, run_event, tasks, i + 1);
            throw;
        }
    }
    if (!queue_empty(c, queue)) {
        py::object interval = get(self, QX_NAME("_group_interval"));
        if (compare(interval, small_int(0), Py_GT))
            call(global(c, QX_NAME("time")), QX_NAME("sleep"), interval);
    }
    return tasks.size();
}

// One single-mode pass; answers whether the completion test follows.
bool single_pass(const qx::Call& c, py::handle self, py::handle wait) {
    py::object task;
    try {
        task = queue_get(c, get(self, QX_NAME("_task_queue")), wait);
    } catch (py::error_already_set& error) {
        // An idle worker tests too, so that every worker of a finished run ends.
        if (error.matches(PyExc_Exception) && is_queue_empty(c, error)) return true;
        throw;
    }
    process(self, task);
    return true;
}

// The completion test, with the pool's lock held; true when the worker is
// to end.
bool completed_locked(const qx::Call& c, py::handle self, py::handle run_event) {
    if (!compare(get(self, QX_NAME("task_finished_count")), get(self, QX_NAME("task_count")),
                 Py_EQ))
        return false;
    // A stopped or retired run never turns into a finished one.
    if (is_current(self, run_event) && !is_set(c, run_event))
        set(self, QX_NAME("status"), status_member(c, QX_NAME("finished")));
    return true;
}

bool completed(const qx::Call& c, py::handle self, py::handle run_event) {
    Held held(get(self, QX_NAME("_lock")));
    return completed_locked(c, self, run_event);
}

// A task ended this worker with an exception outside Exception. The
// completion test still comes first, before anything can let a collector
// in: a run whose last task this was is finished when its collection
// returns. Otherwise a new worker of the same run takes over, so that the
// run still completes.
void end_abruptly(const qx::Call& c, py::handle self, py::handle run_event) {
    try {
        if (completed(c, self, run_event)) return;
        if (!is_current(self, run_event) || is_set(c, run_event)) return;
        py::object me = call(global(c, QX_NAME("threading")), QX_NAME("current_thread"));
        py::object thread = start_worker(c, self, run_event, get(me, QX_NAME("daemon")));
        call(get(self, QX_NAME("_workers")), QX_NAME("append"), thread);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(py::reinterpret_borrow<py::object>(self));
    }
}

// A pass that cannot get anywhere (nothing to take while others work, or a
// failing pass) rests a moment instead of spinning.
void rest() {
    py::gil_scoped_release released;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

py::object worker(qx::Call& c) {
    py::handle self = c[0];
    py::object run_event = claim_run_event(c, self);
    Serve serve(self, run_event);
    py::object zero = small_int(0);
    py::object wait = py::float_(0.1);
    for (;;) {
        // The event's own is_set: running its bytecode once per pass is where
        // a thread waiting for the GIL gets it, even when neither the tasks
        // nor the queues run any bytecode.
        if (truth(call(run_event, QX_NAME("is_set"))) || !is_current(self, run_event)) break;
        bool test = false;
        size_t taken = 1;
        try {
            py::object group_size = get(self, QX_NAME("_group_size"));
            if (compare(group_size, zero, Py_GT)) {
                taken = group_pass(c, self, run_event, group_size);
                test = true;
            } else {
                test = single_pass(c, self, wait);
            }
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) {
                end_abruptly(c, self, run_event);
                throw;
            }
            rest();
            continue;  // the pass ends silently
        }
        if (!test) continue;
        if (completed(c, self, run_event)) break;
        if (taken == 0) rest();
    }
    return py::none();
}

namespace {

// func(*args, **kwargs)
PyObject* call_task(py::handle func, py::handle args, py::handle kwargs) {
    py::object positional = py::reinterpret_borrow<py::object>(args);
    if (!PyTuple_CheckExact(args.ptr())) {
        PyObject* t = PySequence_Tuple(args.ptr());
        if (t == nullptr) return nullptr;
        positional = py::reinterpret_steal<py::object>(t);
    }
    py::object keywords = py::reinterpret_borrow<py::object>(kwargs);
    if (!PyDict_CheckExact(kwargs.ptr())) {
        PyObject* d = PyDict_New();
        if (d == nullptr) return nullptr;
        keywords = py::reinterpret_steal<py::object>(d);
        if (PyDict_Update(d, kwargs.ptr()) < 0) return nullptr;
    }
    if (PyDict_GET_SIZE(keywords.ptr()) == 0)
        return PyObject_Call(func.ptr(), positional.ptr(), nullptr);
    return PyObject_Call(func.ptr(), positional.ptr(), keywords.ptr());
}

}  // namespace

py::object process_task(qx::Call& c) {
    py::handle self = c[0];
    py::object items[3];
    qx::unpack(c[1], items, 3);  // func, args, kwargs = task
    PyObject* returned = call_task(items[0], items[1], items[2]);
    py::object result;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    bool fatal = false;
    if (returned != nullptr) {
        result = py::reinterpret_steal<py::object>(returned);
    } else {
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        result = py::reinterpret_borrow<py::object>(value);
        // Exceptions outside Exception end the worker, but the task still
        // delivers one item, so that no collection waits for it in vain.
        fatal = PyErr_GivenExceptionMatches(type, PyExc_Exception) == 0;
    }
    try {
        Held held(get(self, QX_NAME("_lock")));
        // A task of a run that `clear` retired neither counts nor delivers.
        if (serving.pool != self.ptr() || is_current(self, serving.run_event)) {
            add(self, QX_NAME("task_finished_count"), 1);
            add(self, QX_NAME("task_unfinished_count"), -1);
            // A worker that this task ends skips the loop's completion test:
            // the run it completes is marked finished here, before its last
            // item can reach a collector.
            if (fatal && serving.pool == self.ptr()) completed_locked(c, self, serving.run_event);
            queue_put(c, get(self, QX_NAME("_result_queue")), result);
        }
    } catch (...) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        throw;
    }
    if (fatal) {
        PyErr_Restore(type, value, traceback);
        throw py::error_already_set();
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return py::none();
}

}  // namespace qxthread
