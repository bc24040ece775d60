// Helpers shared by the pool's members: the pool lock, the queue operations
// and the status enum.
#include "pool.hpp"

namespace qxthread {

void add(py::handle self, py::handle counter, long delta) {
    py::object value = qx::getattr(self, counter);
    qx::setattr(self, counter, qx::take(PyNumber_Add(value.ptr(), py::int_(delta).ptr())));
}

bool is_queue_empty(const qx::Call& c, const py::error_already_set& error) {
    py::object empty = qx::getattr(c.global("queue"_name), "Empty"_name);
    return qx::matches(error, empty.ptr());
}

Held::Held(py::object lock) : lock_(std::move(lock)) { qx::call_method(lock_, "acquire"_name); }

Held::~Held() {
    // A thread that the exit ends leaves the lock to the process's end.
    if (!qx::may_touch_python()) return;
    try {
        qx::call_method(lock_, "release"_name);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(lock_);
    }
}

namespace {

State& state_of(const qx::Call& c) { return qx::state<State>(c.module()); }

// True while `object`'s class is `type` and still has `original` under `name`.
// What `name` finds on the class of `object` (borrowed), or a null handle.
py::handle type_lookup(py::handle object, py::handle name) {
    return _PyType_Lookup(Py_TYPE(object.ptr()), name.ptr());
}

bool standard(py::handle object, const py::object& type, py::handle name,
              const py::object& original) {
    if (!type || reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())) != type.ptr()) return false;
    return type_lookup(object, name).is(original);
}

// A standard queue whose storage the fast paths may use directly.
bool plain_queue(State& st, py::handle queue, py::handle name, const py::object& original) {
    return standard(queue, st.queue_type, name, original) &&
           type_lookup(queue, "_put"_name).is(st.queue_inner_put) &&
           type_lookup(queue, "_get"_name).is(st.queue_inner_get) &&
           type_lookup(queue, "_qsize"_name).is(st.queue_qsize);
}

Py_ssize_t size(py::handle container) {
    Py_ssize_t n = PyObject_Size(container.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// condition.notify(), skipped when nobody waits, as notify itself does.
void notify(py::handle condition) {
    if (size(qx::getattr(condition, "_waiters"_name)) > 0)
        qx::call_method(condition, "notify"_name);
}

// Takes the first item if there is one: the part of get() that never waits.
bool take_if_any(py::handle queue, py::object& item) {
    Held held(qx::getattr(queue, "mutex"_name));
    py::object items = qx::getattr(queue, "queue"_name);
    if (size(items) == 0) return false;
    item = qx::call_method(items, "popleft"_name);
    notify(qx::getattr(queue, "not_full"_name));
    return true;
}

}  // namespace

void remember_standard_classes(State& st, py::handle queue_module, py::handle threading) {
    st.queue_type = qx::getattr(queue_module, "Queue"_name);
    py::dict methods =
        py::reinterpret_borrow<py::dict>(qx::getattr(st.queue_type, "__dict__"_name));
    st.queue_put = methods["put"];
    st.queue_get = methods["get"];
    st.queue_get_nowait = methods["get_nowait"];
    st.queue_empty = methods["empty"];
    st.queue_inner_put = methods["_put"];
    st.queue_inner_get = methods["_get"];
    st.queue_qsize = methods["_qsize"];
    st.event_type = qx::getattr(threading, "Event"_name);
    st.event_is_set = qx::getattr(st.event_type, "__dict__"_name)["is_set"];
}

void queue_put(const qx::Call& c, py::handle queue, py::handle item) {
    State& st = state_of(c);
    if (plain_queue(st, queue, "put"_name, st.queue_put)) {
        py::object maxsize = qx::getattr(queue, "maxsize"_name);
        if (PyLong_CheckExact(maxsize.ptr()) && Py_SIZE(maxsize.ptr()) <= 0) {  // unbounded
            Held held(qx::getattr(queue, "mutex"_name));
            qx::call_method(qx::getattr(queue, "queue"_name), "append"_name, {item});
            add(queue, "unfinished_tasks"_name, 1);
            notify(qx::getattr(queue, "not_empty"_name));
            return;
        }
    }
    qx::call_method(queue, "put"_name, {item});
}

py::object queue_get(const qx::Call& c, py::handle queue, py::handle timeout) {
    State& st = state_of(c);
    // Only the immediate case runs natively; waiting is left to get() itself.
    bool valid_timeout =
        timeout.is_none() ||
        (PyFloat_CheckExact(timeout.ptr()) && PyFloat_AS_DOUBLE(timeout.ptr()) >= 0) ||
        (PyLong_CheckExact(timeout.ptr()) && Py_SIZE(timeout.ptr()) >= 0);
    py::object item;
    if (valid_timeout && plain_queue(st, queue, "get"_name, st.queue_get) &&
        take_if_any(queue, item))
        return item;
    return qx::call_with_keyword(qx::getattr(queue, "get"_name), "timeout"_name, timeout);
}

py::object queue_get_nowait(const qx::Call& c, py::handle queue) {
    State& st = state_of(c);
    py::object item;
    if (plain_queue(st, queue, "get_nowait"_name, st.queue_get_nowait) &&
        type_lookup(queue, "get"_name).is(st.queue_get) &&
        take_if_any(queue, item))
        return item;
    return qx::call_method(queue, "get_nowait"_name);
}

bool queue_empty(const qx::Call& c, py::handle queue) {
    State& st = state_of(c);
    if (plain_queue(st, queue, "empty"_name, st.queue_empty)) {
        Held held(qx::getattr(queue, "mutex"_name));
        return size(qx::getattr(queue, "queue"_name)) == 0;
    }
    return qx::truth(qx::call_method(queue, "empty"_name));
}

bool is_set(const qx::Call& c, py::handle event) {
    State& st = state_of(c);
    if (standard(event, st.event_type, "is_set"_name, st.event_is_set))
        return qx::truth(qx::getattr(event, "_flag"_name));
    return qx::truth(qx::call_method(event, "is_set"_name));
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
const py::handle* status_names() {
    static const py::handle names[4] = {"unstarted"_name, "running"_name,
                                       "finished"_name, "terminated"_name};
    return names;
}
}  // namespace

void remember_status_enum(State& st, py::handle status_type) {
    st.status_type = py::reinterpret_borrow<py::object>(status_type);
    for (int i = 0; i < 4; ++i) st.status_members[i] = qx::getattr(status_type, status_names()[i]);
}

py::object status_member(const qx::Call& c, py::handle name) {
    py::object type = c.global("ThreadPoolStatus"_name);
    State& st = state_of(c);
    // An enum's members cannot be reassigned, so the module's own enum
    // answers from the members it was made with.
    if (type.ptr() == st.status_type.ptr())
        for (int i = 0; i < 4; ++i)
            if (status_names()[i].ptr() == name.ptr()) return st.status_members[i];
    return qx::getattr(type, name);
}

}  // namespace qxthread
