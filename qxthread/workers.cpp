// Worker threads: the loop every worker runs and the processing of one task.
// Bodies run with the GIL held; every wait goes through a Python call that
// releases it (the queue's timed get, time.sleep).
#include "pool.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace qxthread {

namespace {

// The pool and run the current thread's worker loop serves, so that
// _process_task can tell a task of a run that `clear` has since retired.
struct Serving {
    py::handle pool;
    py::handle run_event;
};
thread_local Serving serving;

class Serve {
public:
    Serve(py::handle pool, py::handle run_event) : saved_(serving) {
        serving = {pool, run_event};
    }
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;
    ~Serve() { serving = saved_; }

private:
    Serving saved_;
};

// A run is the pool's current one while its stop event is still the pool's.
bool is_current(py::handle self, py::handle run_event) {
    return qx::attr<"_stop_event">(self).ptr() == run_event.ptr();
}

// The stop event of the run that started this thread.
py::object claim_run_event(const qx::Call& c, py::handle self) {
    py::object runs = qx::state<State>(c.module()).runs;
    py::object me = qx::call_attr<"current_thread">(c.global("threading"_name));
    py::handle found = PyDict_GetItemWithError(runs.ptr(), me.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return qx::attr<"_stop_event">(self);  // called outside `start`
    }
    py::object event = py::reinterpret_borrow<py::object>(found);
    if (PyDict_DelItem(runs.ptr(), me.ptr()) < 0) throw py::error_already_set();
    return event;
}

void process(py::handle self, py::handle task) { qx::call_attr<"_process_task">(self, {task}); }

// Puts tasks taken but not processed back, so none of them is lost.
void give_back(const qx::Call& c, py::handle self, py::handle run_event,
               const std::vector<py::object>& tasks, size_t from) {
    if (from >= tasks.size() || !is_current(self, run_event)) return;
    py::object queue = qx::attr<"_task_queue">(self);
    for (size_t i = from; i < tasks.size(); ++i) queue_put(c, queue, tasks[i]);
}

// One group pass; answers how many tasks it took.
size_t group_pass(const qx::Call& c, py::handle self, py::handle run_event,
                  py::handle group_size) {
    py::object queue = qx::attr<"_task_queue">(self);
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
        } catch (std::exception&) {
            give_back(c, self, run_event, tasks, i + 1);
            throw;
        }
    }
    if (!queue_empty(c, queue)) {
        py::object interval = qx::attr<"_group_interval">(self);
        if (qx::compare(interval, py::int_(0), Py_GT))
            qx::call_attr<"sleep">(c.global("time"_name), {interval});
    }
    return tasks.size();
}

// One single-mode pass; answers whether the completion test follows.
bool single_pass(const qx::Call& c, py::handle self, py::handle wait) {
    py::object task;
    try {
        task = queue_get(c, qx::attr<"_task_queue">(self), wait);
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
    if (!qx::compare(qx::attr<"task_finished_count">(self), qx::attr<"task_count">(self), Py_EQ))
        return false;
    // A stopped or retired run never turns into a finished one.
    if (is_current(self, run_event) && !is_set(c, run_event))
        qx::set_attr<"status">(self, status_member(c, "finished"_name));
    return true;
}

bool completed(const qx::Call& c, py::handle self, py::handle run_event) {
    Held held(qx::attr<"_lock">(self));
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
        py::object me = qx::call_attr<"current_thread">(c.global("threading"_name));
        py::object thread = start_worker(c, self, run_event, qx::attr<"daemon">(me));
        qx::call_attr<"append">(qx::attr<"_workers">(self), {thread});
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(py::reinterpret_borrow<py::object>(self));
    }
}

// A pass that cannot get anywhere (nothing to take while others work, or a
// failing pass) rests a moment instead of spinning.
void rest() {
    qx::without_gil([]() noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

}  // namespace

py::object worker(qx::Args<worker_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    py::object run_event = claim_run_event(c, self);
    Serve serve(self, run_event);
    py::object zero = py::int_(0);
    py::object wait = py::float_(0.1);
    for (;;) {
        // The event's own is_set: running its bytecode once per pass is where
        // a thread waiting for the GIL gets it, even when neither the tasks
        // nor the queues run any bytecode.
        if (qx::truth(qx::call_attr<"is_set">(run_event)) || !is_current(self, run_event)) break;
        bool test = false, failed = false;
        size_t taken = 1;
        std::optional<py::error_already_set> fatal;
        try {
            py::object group_size = qx::attr<"_group_size">(self);
            if (qx::compare(group_size, zero, Py_GT)) {
                taken = group_pass(c, self, run_event, group_size);
                test = true;
            } else {
                test = single_pass(c, self, wait);
            }
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) fatal.emplace(std::move(error));
            failed = true;  // an Exception ends the pass silently
        }
        // What may wait for the GIL runs outside the handler: the exit can
        // end the thread there, and its unwinding may not meet a handler.
        if (fatal) {
            end_abruptly(c, self, run_event);
            throw *fatal;
        }
        if (failed) {
            rest();
            continue;
        }
        if (!test) continue;
        if (completed(c, self, run_event)) break;
        if (taken == 0) rest();
    }
    return py::none();
}

py::object process_task(qx::Args<process_task_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"];
    auto [func, args, kwargs] = qx::unpack<3>(a["task"]);
    py::object result;
    std::optional<py::error_already_set> fatal;
    try {
        result = qx::call_unpacked(func, args, kwargs);
    } catch (py::error_already_set& error) {
        result = qx::caught(error);
        // Exceptions outside Exception end the worker, but the task still
        // delivers one item, so that no collection waits for it in vain.
        if (!error.matches(PyExc_Exception)) fatal.emplace(std::move(error));
    }
    {
        Held held(qx::attr<"_lock">(self));
        // A task of a run that `clear` retired neither counts nor delivers.
        if (serving.pool.ptr() != self.ptr() || is_current(self, serving.run_event)) {
            add(self, "task_finished_count"_name, 1);
            add(self, "task_unfinished_count"_name, -1);
            // A worker that this task ends skips the loop's completion test:
            // the run it completes is marked finished here, before its last
            // item can reach a collector.
            if (fatal && serving.pool.ptr() == self.ptr())
                completed_locked(c, self, serving.run_event);
            queue_put(c, qx::attr<"_result_queue">(self), result);
        }
    }
    if (fatal) throw *fatal;
    return py::none();
}

}  // namespace qxthread
