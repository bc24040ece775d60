// Result collection: the generator that hands out results in completion
// order under one overall deadline, and map over iterables.
#include "pool.hpp"

#include "qx/attributes.hpp"

#include <vector>

namespace qxthread {

void fail_collection(const qx::Call& c, py::handle self, const py::error_already_set& error) {
    bool timed_out = is_queue_empty(c, error);
    qx::call_attr<"stopAnyWay">(self);
    if (timed_out)
        qx::raise_in_context(PyExc_RuntimeError, "ThreadPool operation timed out", error);
    qx::raise_in_context(PyExc_RuntimeError, "ThreadPool error: " + qx::str(error.value()), error);
}

namespace {

py::object time_now(const qx::Call& c) { return qx::call_attr<"time">(c.global("time"_name)); }

py::object subtract(py::handle left, py::handle right) {
    return qx::take(PyNumber_Subtract(left.ptr(), right.ptr()));
}

// The next result, waited for at most what is left of the time budget.
py::object next_result(const qx::Call& c, py::handle self, py::handle timeout,
                       py::handle start_time) {
    py::object remaining_time = py::none();
    if (!timeout.is_none()) {
        py::int_ zero(0);
        py::object left = subtract(timeout, subtract(time_now(c), start_time));
        // max(0, left): the integer 0 once the budget is spent
        remaining_time = qx::compare(left, zero, Py_GT) ? left : zero;
    }
    return queue_get(c, qx::attr<"_result_queue">(self), remaining_time);
}

// The next result without a time limit, waited for in slices so that a stop
// of the run ends the wait. Once the run is stopped only what is already
// queued is handed out; nothing when the queue is empty.
std::optional<py::object> next_result_unless_stopped(const qx::Call& c, py::handle self,
                                                     py::handle stop_event) {
    py::object slice = py::float_(stop_check_interval);
    py::object no_wait = py::int_(0);
    for (;;) {
        bool stopped = is_set(c, stop_event);
        std::optional<py::object> result = result_within(c, self, stopped ? no_wait : slice);
        if (result || stopped) return result;
    }
}

}  // namespace

std::optional<py::object> result_within(const qx::Call& c, py::handle self, py::handle wait) {
    try {
        return queue_get(c, qx::attr<"_result_queue">(self), wait);
    } catch (py::error_already_set& error) {
        if (!is_queue_empty(c, error)) throw;
        return std::nullopt;
    }
}

qx::Frame result_generator(qx::Args<result_generator_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"], timeout = a["timeout"];
    // Owned across the yields: kept where the garbage collector sees them.
    py::object& remaining = a.keep(qx::attr<"task_count">(self));
    py::object& start_time = a.keep(time_now(c));
    // The run being collected: its stop leaves nothing to wait for.
    py::object& stop_event = a.keep(qx::attr<"_stop_event">(self));
    while (qx::compare(remaining, py::int_(0), Py_GT)) {
        try {
            py::object result;
            if (timeout.is_none()) {
                std::optional<py::object> next = next_result_unless_stopped(c, self, stop_event);
                if (!next) break;  // stopped: what was handed out is all there is
                result = std::move(*next);
            } else {
                result = next_result(c, self, timeout, start_time);
            }
            remaining = subtract(remaining, py::int_(1));
            co_yield std::move(result);
        } catch (py::error_already_set& error) {
            // GeneratorExit and the like end the generator untouched.
            if (!error.matches(PyExc_Exception)) throw;
            fail_collection(c, self, error);
        }
    }
    co_return py::none();
}

py::object prepare_args(qx::Args<prepare_args_def> a) {
    py::tuple iterables = py::reinterpret_borrow<py::tuple>(a["iterables"]);
    py::list arg_sets;
    if (iterables.empty()) return arg_sets;
    if (iterables.size() == 1) {
        for (py::handle item : py::iterable(iterables[0]))
            arg_sets.append(py::make_tuple(item));
        return arg_sets;
    }
    py::object zipped = qx::take(PyObject_Call(qx::builtin("zip").ptr(), iterables.ptr(), nullptr));
    return qx::take(PySequence_List(zipped.ptr()));
}

py::object map(qx::Args<map_def> a) {
    const qx::Call& c = a.call();
    py::handle self = a["self"], func = a["func"], iterables = a["iterables"],
               timeout = a["timeout"];
    if (!qx::compare(qx::attr<"status">(self), status_member(c, "unstarted"_name), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Pool can only be started from unstarted state");
    // Refused before any task is put, as `start` would refuse it after.
    check_max_workers(self);
    py::object arg_sets =
        qx::take(PyObject_Call(qx::attr<"_prepare_args">(self).ptr(), iterables.ptr(), nullptr));
    py::object put = qx::attr<"put">(self);
    std::vector<PyObject*> stack;  // func and the set's items, borrowed for the call
    for (py::handle arg_set : py::iterable(arg_sets)) {
        py::tuple items = qx::take(PySequence_Tuple(arg_set.ptr()));
        stack.assign(1, func.ptr());
        for (py::handle item : items) stack.push_back(item.ptr());
        qx::take(PyObject_Vectorcall(put.ptr(), stack.data(), stack.size(), nullptr));
    }
    qx::call_attr<"start">(self);
    return qx::call_attr<"_result_generator">(self, {timeout});
}

}  // namespace qxthread
