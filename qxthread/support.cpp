// Helpers shared by the pool's members: the pool lock, the queue operations
// and the status enum.
#include "pool.hpp"

namespace qxthread {

// Reads, adds and writes back in separate steps, so callers hold the lock that guards the counter:
// the queue's mutex in `queue_put`, the pool's `_lock` in `process_task`. A negative delta counts
// down.
void add(py::handle self, py::handle counter, long delta) {
    py::object value = qx::getattr(self, counter);
    qx::setattr(self, counter, qx::take(PyNumber_Add(value.ptr(), py::int_(delta).ptr())));
}

bool is_queue_empty(const qx::Call& c, const py::error_already_set& error) {
    py::object empty = qx::attr<"Empty">(c.global("queue"_name));
    return qx::matches(error, empty.ptr());
}

Held::Held(py::object lock) : lock_(std::move(lock)) { qx::call_attr<"acquire">(lock_); }

Held::~Held() {
    // A thread that the exit ends leaves the lock to the process's end.
    if (!qx::may_touch_python()) return;
    try {
        qx::call_attr<"release">(lock_);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(lock_);
    }
}

void queue_put(const qx::Call&, py::handle queue, py::handle item) {
    qx::call_attr<"put">(queue, {item});
}

py::object queue_get(const qx::Call&, py::handle queue, py::handle timeout) {
    return qx::call_with_keyword(qx::attr<"get">(queue), "timeout"_name, timeout);
}

py::object queue_get_nowait(const qx::Call&, py::handle queue) {
    return qx::call_attr<"get_nowait">(queue);
}

bool queue_empty(const qx::Call&, py::handle queue) {
    return qx::truth(qx::call_attr<"empty">(queue));
}

bool is_set(const qx::Call&, py::handle event) {
    return qx::truth(qx::call_attr<"is_set">(event));
}

void drain(const qx::Call& c, py::handle queue) {
    while (!queue_empty(c, queue)) {
        try {
            queue_get_nowait(c, queue);
        } catch (py::error_already_set& error) {
            // Another thread may take the last item after the emptiness test; that ends the drain
            // normally, while other errors go on to the caller.
            if (!is_queue_empty(c, error)) throw;
            break;
        }
    }
}

namespace {
// The order fixes the index that each name shares with its entry in `status_members`.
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
    State& st = qx::state<State>(c.module());
    // An enum's members cannot be reassigned, so the module's own enum
    // answers from the members it was made with.
    if (type.ptr() == st.status_type.ptr())
        for (int i = 0; i < 4; ++i)
            if (status_names()[i].ptr() == name.ptr()) return st.status_members[i];
    return qx::getattr(type, name);
}

}  // namespace qxthread
