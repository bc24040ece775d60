// qxasyncthread: a pool that runs coroutine functions on a fresh asyncio event
// loop per run. This file is the module body, which makes the class from the
// members that members.hpp declares.
#include "pool.hpp"

namespace qxasync {
namespace {

py::object status_enum(py::module_& module) {
    py::object enum_base = qx::attr<"Enum">(qx::attr<"enum">(module));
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
    qx::set_attr<"asyncio">(module, qx::import("asyncio"));
    qx::set_attr<"enum">(module, qx::import("enum"));
    qx::set_attr<"__all__">(module,
                            py::list(py::make_tuple("qx_asythread_status", "qx_asyncThreadPool")));
    qx::set_attr<"qx_asythread_status">(module, status_enum(module));
    qx::set_attr<"qx_asyerror">(module, qx::make_exception(module, "qx_asyerror"));
    qx::set_attr<"qx_asyncThreadPool">(module, pool_class(module));
}

}  // namespace
}  // namespace qxasync

QX_MODULE(qxasyncthread, qxasync::body)
