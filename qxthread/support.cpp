// Small helpers shared by the pool's members: attribute access by interned
// name, comparisons, the pool lock and the queue operations.
#include "pool.hpp"

namespace qxthread {

namespace {
py::object steal(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}
}  // namespace

py::object get(py::handle object, PyObject* name) {
    return steal(PyObject_GetAttr(object.ptr(), name));
}

void set(py::handle object, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(object.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

py::object call(py::handle object, PyObject* name) {
    return steal(PyObject_CallMethodNoArgs(object.ptr(), name));
}

py::object call(py::handle object, PyObject* name, py::handle arg) {
    return steal(PyObject_CallMethodOneArg(object.ptr(), name, arg.ptr()));
}

py::object global(const qx::Call& c, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(c.globals().ptr(), name);
    if (value == nullptr && !PyErr_Occurred())
        value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

bool compare(py::handle left, py::handle right, int op) {
    int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), op);
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object small_int(long value) { return steal(PyLong_FromLong(value)); }

void add(py::handle self, PyObject* counter, long delta) {
    py::object value = get(self, counter);
    set(self, counter, steal(PyNumber_Add(value.ptr(), small_int(delta).ptr())));
}

bool is_queue_empty(const qx::Call& c, const py::error_already_set& error) {
    py::object empty = get(global(c, QX_NAME("queue")), QX_NAME("Empty"));
    return PyErr_GivenExceptionMatches(error.type().ptr(), empty.ptr()) != 0;
}

Held::Held(py::object lock) : lock_(std::move(lock)) { call(lock_, QX_NAME("acquire")); }

Held::~Held() {
    PyObject* result = PyObject_CallMethodNoArgs(lock_.ptr(), QX_NAME("release"));
    if (result == nullptr)
        PyErr_WriteUnraisable(lock_.ptr());
    else
        Py_DECREF(result);
}

void queue_put(py::handle queue, py::handle item) { call(queue, QX_NAME("put"), item); }

py::object queue_get(py::handle queue, py::handle timeout) {
    py::object method = get(queue, QX_NAME("get"));
    PyObject* args[] = {timeout.ptr()};
    static PyObject* kwnames = Py_BuildValue("(s)", "timeout");
    return steal(PyObject_Vectorcall(method.ptr(), args, 0, kwnames));
}

py::object queue_get_nowait(py::handle queue) { return call(queue, QX_NAME("get_nowait")); }

bool queue_empty(py::handle queue) { return truth(call(queue, QX_NAME("empty"))); }

void drain(const qx::Call& c, py::handle queue) {
    while (!queue_empty(queue)) {
        try {
            queue_get_nowait(queue);
        } catch (py::error_already_set& error) {
            if (!is_queue_empty(c, error)) throw;
            break;
        }
    }
}

py::object status_member(const qx::Call& c, PyObject* name) {
    return get(global(c, QX_NAME("ThreadPoolStatus")), name);
}

}  // namespace qxthread
