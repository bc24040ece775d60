// qxasyncthread: a pool that runs coroutine functions on a fresh asyncio event
// loop per run. This file is the module body and the class as it reads in
// Python; the behaviour lives in config.cpp and runs.cpp.
#include "pool.hpp"

namespace {

using qx::FunctionDef;
using qx::ParamKind;

const FunctionDef initDef{"__init__", "qx_asyncThreadPool.__init__",
                          {{"self"}, {"max_workers"}, {"group"}, {"time_interval"}},
                          qxasync::init};
const FunctionDef setGroupExecIntervalDef{"setGroupExecInterval",
                                          "qx_asyncThreadPool.setGroupExecInterval",
                                          {{"self"}, {"group"}, {"time_interval"}},
                                          qxasync::set_group_exec_interval};
const FunctionDef getStatusDef{"getStatus", "qx_asyncThreadPool.getStatus", {{"self"}},
                               qxasync::get_status};
const FunctionDef putDef{"put", "qx_asyncThreadPool.put",
                         {{"self"}, {"func"}, {"args", ParamKind::var_positional},
                          {"kwargs", ParamKind::var_keyword}},
                         qxasync::put};
const FunctionDef enterDef{"__enter__", "qx_asyncThreadPool.__enter__", {{"self"}},
                           qxasync::enter};
const FunctionDef exitDef{"__exit__", "qx_asyncThreadPool.__exit__",
                          {{"self"}, {"exc_type"}, {"exc_val"}, {"exc_tb"}}, qxasync::exit};
const FunctionDef startDef{"start", "qx_asyncThreadPool.start", {{"self"}}, qxasync::start};
const FunctionDef executeTasksDef{.name = "_execute_tasks",
                                  .qualname = "qx_asyncThreadPool._execute_tasks",
                                  .params = {{"self"}, {"tasks"}},
                                  .cobody = qxasync::execute_tasks,
                                  .flavor = qx::Flavor::coroutine};
const FunctionDef getResultsDef{"get_results", "qx_asyncThreadPool.get_results", {{"self"}},
                                qxasync::get_results};
const FunctionDef singleSubmitDef{"single_submit", "qx_asyncThreadPool.single_submit",
                                  {{"cls"}, {"func"}, {"args", ParamKind::var_positional},
                                   {"kwargs", ParamKind::var_keyword}},
                                  qxasync::single_submit};
const FunctionDef clearDef{"clear", "qx_asyncThreadPool.clear", {{"self"}}, qxasync::clear};
const FunctionDef mapDef{"map", "qx_asyncThreadPool.map",
                         {{"self"}, {"func"}, {"args", ParamKind::var_positional}}, qxasync::map};

qx::FunctionInit with_doc(const char* doc) {
    qx::FunctionInit init;
    init.doc = py::str(doc);
    return init;
}

qx::FunctionInit returning(py::handle annotation) {
    qx::FunctionInit init;
    init.annotations = qx::annotations({{"return", annotation}});
    return init;
}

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

py::object pool_class(py::module_& module, py::handle status_enum) {
    qx::ClassBuilder cls(module, "qx_asyncThreadPool");

    qx::FunctionInit init;
    init.defaults = py::make_tuple(py::none(), 0, 0.0);
    init.annotations = qx::annotations({{"max_workers", qx::builtin("int")},
                                        {"group", qx::builtin("int")},
                                        {"time_interval", qx::builtin("float")}});
    cls.method(initDef, std::move(init));

    qx::FunctionInit group = with_doc(
        "设置分组执行参数\n"
        "        Args:\n"
        "            group: 每组任务数，0表示禁用分组\n"
        "            time_interval: 组间间隔秒数\n"
        "        ");
    group.annotations = qx::annotations(
        {{"group", qx::builtin("int")}, {"time_interval", qx::builtin("float")}});
    cls.method(setGroupExecIntervalDef, std::move(group));

    cls.property(getStatusDef, returning(status_enum));
    cls.method(putDef);
    cls.method(enterDef, with_doc("上下文管理器入口，仅返回self不自动执行"));
    cls.method(exitDef, with_doc("上下文管理器出口，仅处理异常不自动执行"));
    cls.method(startDef, returning(qx::builtin("list")));
    cls.method(executeTasksDef, with_doc("执行任务组的内部方法"));
    cls.method(getResultsDef);
    cls.class_method(singleSubmitDef, returning(qx::builtin("any")));
    cls.method(clearDef);
    cls.method(mapDef, returning(qx::builtin("list")));
    return cls.build();
}

void body(py::module_& module) {
    module.attr("asyncio") = qx::import("asyncio");
    module.attr("enum") = qx::import("enum");
    module.attr("__all__") = py::list(py::make_tuple("qx_asythread_status", "qx_asyncThreadPool"));
    py::object status = status_enum(module);
    module.attr("qx_asythread_status") = status;
    module.attr("qx_asyerror") = qx::make_exception(module, "qx_asyerror");
    module.attr("qx_asyncThreadPool") = pool_class(module, status);
}

}  // namespace

QX_MODULE(qxasyncthread, body)
