// qxthread: a pool of worker threads fed from a task queue.
//
// The module body: its imports, the ThreadPoolStatus enum and the class
// qx_ThreadPool made from the members that members.hpp declares.
#include "pool.hpp"

namespace qxthread {
namespace {

// import <name>, as the statement does it at module level.
py::object import_module(py::module_& m, const char* name, py::object fromlist = py::none()) {
    py::object globals = qx::attr<"__dict__">(m);
    return qx::builtin("__import__")(name, globals, globals, fromlist, 0);
}

void body(py::module_& m) {
    qx::state<State>(m.ptr()).runs = py::dict();

    qx::set_attr<"threading">(m, import_module(m, "threading"));
    qx::set_attr<"time">(m, import_module(m, "time"));
    qx::set_attr<"enum">(m, import_module(m, "enum"));
    qx::set_attr<"queue">(m, import_module(m, "queue"));
    py::object typing = import_module(m, "typing", py::make_tuple("Callable", "Iterator"));
    qx::set_attr<"Callable">(m, qx::attr<"Callable">(typing));
    qx::set_attr<"Iterator">(m, qx::attr<"Iterator">(typing));
    qx::set_attr<"__all__">(m, py::list(py::make_tuple("ThreadPoolStatus", "qx_ThreadPool")));

    py::object enum_base = qx::attr<"Enum">(qx::attr<"enum">(m));
    qx::ClassBuilder status(m, "ThreadPoolStatus", py::make_tuple(enum_base),
                            py::type::of(enum_base));
    status.set("unstarted", py::int_(0));
    status.set("running", py::int_(1));
    status.set("finished", py::int_(2));
    status.set("terminated", py::int_(3));
    qx::set_attr<"ThreadPoolStatus">(m, status.build());
    remember_status_enum(qx::state<State>(m.ptr()), qx::attr<"ThreadPoolStatus">(m));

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
    qx::set_attr<"qx_ThreadPool">(m, pool.build());
}

}  // namespace
}  // namespace qxthread

QX_MODULE_WITH_STATE(qxthread, qxthread::body, qx::new_state<qxthread::State>)
