// Shared pieces of the thread pool: the lock and queue helpers and the
// module state; the members are declared in members.hpp.
#pragma once

#include "members.hpp"
#include "qx/attributes.hpp"

#include <optional>
#include <vector>

namespace qxthread {

using namespace qx::literals;

// self.<counter> += delta
void add(py::handle self, py::handle counter, long delta);
// True when the error is an instance of the `queue` global's `Empty`.
bool is_queue_empty(const qx::Call& c, const py::error_already_set& error);

// `with lock:` around a scope.
class Held {
public:
    explicit Held(py::object lock);
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

private:
    py::object lock_;
};

// Queue operations, as the queue object's own methods do them.
void queue_put(const qx::Call& c, py::handle queue, py::handle item);
py::object queue_get(const qx::Call& c, py::handle queue, py::handle timeout);
py::object queue_get_nowait(const qx::Call& c, py::handle queue);
bool queue_empty(const qx::Call& c, py::handle queue);
// event.is_set()
bool is_set(const qx::Call& c, py::handle event);
// Takes items out without waiting until the queue reports empty.
void drain(const qx::Call& c, py::handle queue);

// The pool's ThreadPoolStatus member `name`, looked up now.
py::object status_member(const qx::Call& c, py::handle name);
// max_workers must be a whole number of threads, at least one.
void check_max_workers(py::handle self);
// Starts one worker thread of the run whose stop event is `run_event`.
py::object start_worker(const qx::Call& c, py::handle self, py::handle run_event,
                        py::handle daemon);
// Stops the pool and raises the collection's RuntimeError for `error`.
[[noreturn]] void fail_collection(const qx::Call& c, py::handle self,
                                  const py::error_already_set& error);
// How long a wait for results without a time limit runs before it looks
// whether the run was stopped (the stop drains the results it waits for).
inline constexpr double stop_check_interval = 0.05;
// The next item of the result queue if one comes within `wait` seconds.
std::optional<py::object> result_within(const qx::Call& c, py::handle self, py::handle wait);

// Per-module state: worker threads that have been created but have not yet
// claimed the stop event of the run that started them.
struct State : qx::ModuleState {
    py::object runs;  // dict: thread -> stop event
    py::object status_type;  // ThreadPoolStatus as the module made it
    py::object status_members[4];  // its members, in definition order

    int traverse(visitproc visit, void* arg) override {
        for (py::object* o : objects()) Py_VISIT(o->ptr());
        return 0;
    }
    void clear() override {
        for (py::object* o : objects()) *o = py::object();
    }

private:
    std::vector<py::object*> objects() {
        return {&runs,              &status_type,       &status_members[0],
                &status_members[1], &status_members[2], &status_members[3]};
    }
};

// Records the enum the module made, whose members never change.
void remember_status_enum(State& state, py::handle status_type);

}  // namespace qxthread
