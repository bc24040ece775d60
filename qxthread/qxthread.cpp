// qxthread: a pool of worker threads fed from a task queue.
//
// The module body: its imports, the ThreadPoolStatus enum and the class
// qx_ThreadPool made from the members that members.hpp declares.
#include "pool.hpp"

namespace qxthread {
namespace {

// import <name>, as the statement does it at module level.
py::object import_module(py::module_& m, const char* name, py::object fromlist = py::none()) {
    py::object globals = m.attr("__dict__");
    return qx::builtin("__import__")(name, globals, globals, fromlist, 0);
}

void body(py::module_& m) {
    qx::state<State>(m.ptr()).runs = py::dict();

    m.attr("threading") = import_module(m, "threading");
    m.attr("time") = import_module(m, "time");
    m.attr("enum") = import_module(m, "enum");
    m.attr("queue") = import_module(m, "queue");
    py::object typing = import_module(m, "typing", py::make_tuple("Callable", "Iterator"));
    m.attr("Callable") = typing.attr("Callable");
    m.attr("Iterator") = typing.attr("Iterator");
    m.attr("__all__") = py::list(py::make_tuple("ThreadPoolStatus", "qx_ThreadPool"));

    py::object enum_base = m.attr("enum").attr("Enum");
    qx::ClassBuilder status(m, "ThreadPoolStatus", py::make_tuple(enum_base),
                            py::type::of(enum_base));
    status.set("unstarted", py::int_(0));
    status.set("running", py::int_(1));
    status.set("finished", py::int_(2));
    status.set("terminated", py::int_(3));
    m.attr("ThreadPoolStatus") = status.build();
    remember_status_enum(qx::state<State>(m.ptr()), m.attr("ThreadPoolStatus"));

    qx::ClassBuilder pool(m, "qx_ThreadPool");
    pool.method<init>();
    pool.method<set_group_exec_interval>();
    pool.method<put>();
    pool.method<start>();
    pool.method<start_and_wait>();
    pool.method<map>();
    pool.method<result_generator>();
    pool.method<clear>();
    pool.method<stop_any_way>();
    pool.method<enter>();
    pool.method<exit>();
    pool.method<worker>();
    pool.method<process_task>();
    pool.method<prepare_args>();
    m.attr("qx_ThreadPool") = pool.build();
}

}  // namespace
}  // namespace qxthread

QX_MODULE_WITH_STATE(qxthread, qxthread::body, qx::new_state<qxthread::State>)
