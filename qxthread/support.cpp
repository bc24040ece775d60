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

py::object call_with_keyword(py::handle callable, PyObject* keyword, py::handle value) {
    PyObject* args[] = {value.ptr()};
    py::object kwnames = py::make_tuple(py::reinterpret_borrow<py::object>(keyword));
    return steal(PyObject_Vectorcall(callable.ptr(), args, 0, kwnames.ptr()));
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

namespace {

State& state_of(const qx::Call& c) { return qx::state<State>(c.module()); }

// True while `object`'s class is `type` and still has `original` under `name`.
bool standard(py::handle object, const py::object& type, PyObject* name,
              const py::object& original) {
    if (!type || reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())) != type.ptr()) return false;
    return _PyType_Lookup(Py_TYPE(object.ptr()), name) == original.ptr();
}

// A standard queue whose storage the fast paths may use directly.
bool plain_queue(State& st, py::handle queue, PyObject* name, const py::object& original) {
    return standard(queue, st.queue_type, name, original) &&
           _PyType_Lookup(Py_TYPE(queue.ptr()), QX_NAME("_put")) == st.queue_inner_put.ptr() &&
           _PyType_Lookup(Py_TYPE(queue.ptr()), QX_NAME("_get")) == st.queue_inner_get.ptr() &&
           _PyType_Lookup(Py_TYPE(queue.ptr()), QX_NAME("_qsize")) == st.queue_qsize.ptr();
}

Py_ssize_t size(py::handle container) {
    Py_ssize_t n = PyObject_Size(container.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// condition.notify(), skipped when nobody waits, as notify itself does.
void notify(py::handle condition) {
    if (size(get(condition, QX_NAME("_waiters"))) > 0) call(condition, QX_NAME("notify"));
}

// Takes the first item if there is one: the part of get() that never waits.
bool take_if_any(py::handle queue, py::object& item) {
    Held held(get(queue, QX_NAME("mutex")));
    py::object items = get(queue, QX_NAME("queue"));
    if (size(items) == 0) return false;
    item = call(items, QX_NAME("popleft"));
    notify(get(queue, QX_NAME("not_full")));
    return true;
}

}  // namespace

void remember_standard_classes(State& st, py::handle queue_module, py::handle threading) {
    st.queue_type = get(queue_module, QX_NAME("Queue"));
    py::dict methods = py::reinterpret_borrow<py::dict>(get(st.queue_type, QX_NAME("__dict__")));
    st.queue_put = methods["put"];
    st.queue_get = methods["get"];
    st.queue_get_nowait = methods["get_nowait"];
    st.queue_empty = methods["empty"];
    st.queue_inner_put = methods["_put"];
    st.queue_inner_get = methods["_get"];
    st.queue_qsize = methods["_qsize"];
    st.event_type = get(threading, QX_NAME("Event"));
    st.event_is_set = get(st.event_type, QX_NAME("__dict__"))["is_set"];
}

void queue_put(const qx::Call& c, py::handle queue, py::handle item) {
    State& st = state_of(c);
    if (plain_queue(st, queue, QX_NAME("put"), st.queue_put)) {
        py::object maxsize = get(queue, QX_NAME("maxsize"));
        if (PyLong_CheckExact(maxsize.ptr()) && Py_SIZE(maxsize.ptr()) <= 0) {  // unbounded
            Held held(get(queue, QX_NAME("mutex")));
            call(get(queue, QX_NAME("queue")), QX_NAME("append"), item);
            add(queue, QX_NAME("unfinished_tasks"), 1);
            notify(get(queue, QX_NAME("not_empty")));
            return;
        }
    }
    call(queue, QX_NAME("put"), item);
}

py::object queue_get(const qx::Call& c, py::handle queue, py::handle timeout) {
    State& st = state_of(c);
    // Only the immediate case runs natively; waiting is left to get() itself.
    bool valid_timeout = timeout.is_none() ||
                         (PyFloat_CheckExact(timeout.ptr()) && PyFloat_AS_DOUBLE(timeout.ptr()) >= 0) ||
                         (PyLong_CheckExact(timeout.ptr()) && Py_SIZE(timeout.ptr()) >= 0);
    py::object item;
    if (valid_timeout && plain_queue(st, queue, QX_NAME("get"), st.queue_get) &&
        take_if_any(queue, item))
        return item;
    return call_with_keyword(get(queue, QX_NAME("get")), QX_NAME("timeout"), timeout);
}

py::object queue_get_nowait(const qx::Call& c, py::handle queue) {
    State& st = state_of(c);
    py::object item;
    if (plain_queue(st, queue, QX_NAME("get_nowait"), st.queue_get_nowait) &&
        _PyType_Lookup(Py_TYPE(queue.ptr()), QX_NAME("get")) == st.queue_get.ptr() &&
        take_if_any(queue, item))
        return item;
    return call(queue, QX_NAME("get_nowait"));
}

bool queue_empty(const qx::Call& c, py::handle queue) {
    State& st = state_of(c);
    if (plain_queue(st, queue, QX_NAME("empty"), st.queue_empty)) {
        Held held(get(queue, QX_NAME("mutex")));
        return size(get(queue, QX_NAME("queue"))) == 0;
    }
    return truth(call(queue, QX_NAME("empty")));
}

bool is_set(const qx::Call& c, py::handle event) {
    State& st = state_of(c);
    if (standard(event, st.event_type, QX_NAME("is_set"), st.event_is_set))
        return truth(get(event, QX_NAME("_flag")));
    return truth(call(event, QX_NAME("is_set")));
}

void drain(const qx::Call& c, py::handle queue) {
    while (!queue_empty(c, queue)) {
        try {
            queue_get_nowait(c, queue);
        } catch (py::error_already_set& error) {
            if (!is_queue_empty(c, error)) throw;
            break;
        }
    }
}

namespace {
PyObject* const* status_names() {
    static PyObject* const names[4] = {QX_NAME("unstarted"), QX_NAME("running"),
                                       QX_NAME("finished"), QX_NAME("terminated")};
    return names;
}
}  // namespace

void remember_status_enum(State& st, py::handle status_type) {
    st.status_type = py::reinterpret_borrow<py::object>(status_type);
    for (int i = 0; i < 4; ++i) st.status_members[i] = get(status_type, status_names()[i]);
}

py::object status_member(const qx::Call& c, PyObject* name) {
    py::object type = global(c, QX_NAME("ThreadPoolStatus"));
    State& st = state_of(c);
    // An enum's members cannot be reassigned, so the module's own enum
    // answers from the members it was made with.
    if (type.ptr() == st.status_type.ptr())
        for (int i = 0; i < 4; ++i)
            if (status_names()[i] == name) return st.status_members[i];
    return get(type, name);
}

}  // namespace qxthread
