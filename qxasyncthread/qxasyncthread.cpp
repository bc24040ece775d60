// qxasyncthread: a pool that runs coroutine functions on a fresh asyncio event
// loop per run. This file is the module body, which makes the class from the
// members that members.hpp declares.
#include "pool.hpp"

namespace qxasync {
namespace {

py::object status_enum(py::module_& module) {
    py::object enum_base = module.attr("enum").attr("Enum");
    qx::ClassBuilder cls(module, "qx_asythread_status", py::make_tuple(enum_base),
                         py::type::of(enum_base));
    cls.setup_annotations();
    py::object int_type = qx::builtin("int");
    int value = 0;
    for (const char* member : {"unstart", "running", "finish"})
        cls.annotated(member, int_type, py::int_(value++));
    return cls.build();
}

py::object pool_class(py::module_& module) {
    qx::ClassBuilder cls(module, "qx_asyncThreadPool");
    cls.method<init>();
    cls.method<set_group_exec_interval>();
    cls.property<get_status>();
    cls.method<put>();
    cls.method<enter>();
    cls.method<exit>();
    cls.method<start>();
    cls.method<execute_tasks>();
    cls.method<get_results>();
    cls.class_method<single_submit>();
    cls.method<clear>();
    cls.method<map>();
    return cls.build();
}

void body(py::module_& module) {
    module.attr("asyncio") = qx::import("asyncio");
    module.attr("enum") = qx::import("enum");
    module.attr("__all__") = py::list(py::make_tuple("qx_asythread_status", "qx_asyncThreadPool"));
    module.attr("qx_asythread_status") = status_enum(module);
    module.attr("qx_asyerror") = qx::make_exception(module, "qx_asyerror");
    module.attr("qx_asyncThreadPool") = pool_class(module);
}

}  // namespace
}  // namespace qxasync

QX_MODULE(qxasyncthread, qxasync::body)
