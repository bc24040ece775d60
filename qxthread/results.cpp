// Result collection: the generator that hands out results in completion
// order under one overall deadline, and map over iterables.
#include "pool.hpp"

#include <vector>

namespace qxthread {

void fail_collection(const qx::Call& c, py::handle self, const py::error_already_set& error) {
    bool timed_out = is_queue_empty(c, error);
    call(self, QX_NAME("stopAnyWay"));
    if (timed_out) qx::raise_in_context(PyExc_RuntimeError, "ThreadPool operation timed out", error);
    qx::raise_in_context(PyExc_RuntimeError, "ThreadPool error: " + qx::str(error.value()), error);
}

namespace {

py::object time_now(const qx::Call& c) {
    return call(global(c, QX_NAME("time")), QX_NAME("time"));
}

py::object subtract(py::handle left, py::handle right) {
    PyObject* difference = PyNumber_Subtract(left.ptr(), right.ptr());
    if (difference == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(difference);
}

}  // namespace

qx::Frame result_generator(qx::Call c) {
    py::object self = c.arg(0);
    py::object timeout = c.arg(1);
    py::object zero = small_int(0), one = small_int(1);
    py::object remaining = get(self, QX_NAME("task_count"));
    py::object start_time = time_now(c);
    while (compare(remaining, zero, Py_GT)) {
        try {
            py::object remaining_time = py::none();
            if (!timeout.is_none()) {
                py::object left = subtract(timeout, subtract(time_now(c), start_time));
                // max(0, left): the integer 0 once the budget is spent
                remaining_time = compare(left, zero, Py_GT) ? left : zero;
            }
            py::object result = queue_get(c, get(self, QX_NAME("_result_queue")), remaining_time);
            remaining = subtract(remaining, one);
            co_yield std::move(result);
        } catch (py::error_already_set& error) {
            // GeneratorExit and the like end the generator untouched.
            if (!error.matches(PyExc_Exception)) throw;
            fail_collection(c, self, error);
        }
    }
    co_return py::none();
}

py::object prepare_args(qx::Call& c) {
    py::tuple iterables = py::reinterpret_borrow<py::tuple>(c[1]);
    py::list arg_sets;
    if (iterables.empty()) return arg_sets;
    if (iterables.size() == 1) {
        for (py::handle item : py::iterable(iterables[0]))
            arg_sets.append(py::make_tuple(item));
        return arg_sets;
    }
    PyObject* zipped = PyObject_Call(qx::builtin("zip").ptr(), iterables.ptr(), nullptr);
    if (zipped == nullptr) throw py::error_already_set();
    PyObject* list = PySequence_List(zipped);
    Py_DECREF(zipped);
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(list);
}

py::object map(qx::Call& c) {
    py::handle self = c[0], func = c[1], iterables = c[2], timeout = c[3];
    if (!compare(get(self, QX_NAME("status")), status_member(c, QX_NAME("unstarted")), Py_EQ))
        qx::raise(PyExc_RuntimeError, "Pool can only be started from unstarted state");
    // Refused before any task is put, as `start` would refuse it after.
    check_max_workers(self);
    PyObject* prepared =
        PyObject_Call(get(self, QX_NAME("_prepare_args")).ptr(), iterables.ptr(), nullptr);
    if (prepared == nullptr) throw py::error_already_set();
    py::object arg_sets = py::reinterpret_steal<py::object>(prepared);
    py::object put = get(self, QX_NAME("put"));
    std::vector<PyObject*> args;
    for (py::handle arg_set : py::iterable(arg_sets)) {
        PyObject* items = PySequence_Tuple(arg_set.ptr());
        if (items == nullptr) throw py::error_already_set();
        py::tuple as_tuple = py::reinterpret_steal<py::tuple>(items);
        args.assign(1, func.ptr());
        for (py::handle item : as_tuple) args.push_back(item.ptr());
        PyObject* r = PyObject_Vectorcall(put.ptr(), args.data(), args.size(), nullptr);
        if (r == nullptr) throw py::error_already_set();
        Py_DECREF(r);
    }
    call(self, QX_NAME("start"));
    return call(self, QX_NAME("_result_generator"), timeout);
}

}  // namespace qxthread
