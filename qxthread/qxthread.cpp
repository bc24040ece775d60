// qxthread: a pool of worker threads fed from a task queue.
//
// The module body, the ThreadPoolStatus enum and the member table of
// qx_ThreadPool as the class would read in Python; the behaviour lives in
// pool.cpp (life cycle), workers.cpp and results.cpp.
#include "pool.hpp"

namespace qxthread {
namespace {

using qx::FunctionDef;
using qx::FunctionInit;
using qx::ParamKind;

#define QUALNAME(name) "qx_ThreadPool." name

const FunctionDef init_def{"__init__", QUALNAME("__init__"), {{"self"}, {"max_workers"}, {"daemon"}},
                           init};
const FunctionDef set_group_def{"setGroupExecInterval", QUALNAME("setGroupExecInterval"),
                                {{"self"}, {"group"}, {"time_interval"}}, set_group_exec_interval};
const FunctionDef put_def{"put", QUALNAME("put"),
                          {{"self"}, {"func"}, {"args", ParamKind::var_positional},
                           {"kwargs", ParamKind::var_keyword}},
                          put};
const FunctionDef start_def{"start", QUALNAME("start"), {{"self"}}, start};
const FunctionDef start_and_wait_def{"startAndWait", QUALNAME("startAndWait"), {{"self"}},
                                     start_and_wait};
const FunctionDef map_def{"map", QUALNAME("map"),
                          {{"self"}, {"func"}, {"iterables", ParamKind::var_positional},
                           {"timeout", ParamKind::keyword_only}},
                          map};
const FunctionDef result_generator_def{"_result_generator", QUALNAME("_result_generator"),
                                       {{"self"}, {"timeout"}}, nullptr, result_generator,
                                       qx::Flavor::generator};
const FunctionDef clear_def{"clear", QUALNAME("clear"), {{"self"}}, clear};
const FunctionDef stop_def{"stopAnyWay", QUALNAME("stopAnyWay"), {{"self"}}, stop_any_way};
const FunctionDef enter_def{"__enter__", QUALNAME("__enter__"), {{"self"}}, enter};
const FunctionDef exit_def{"__exit__", QUALNAME("__exit__"),
                           {{"self"}, {"exc_type"}, {"exc_val"}, {"exc_tb"}}, exit};
const FunctionDef worker_def{"_worker", QUALNAME("_worker"), {{"self"}}, worker};
const FunctionDef process_task_def{"_process_task", QUALNAME("_process_task"),
                                   {{"self"}, {"task"}}, process_task};
const FunctionDef prepare_args_def{"_prepare_args", QUALNAME("_prepare_args"),
                                   {{"self"}, {"iterables", ParamKind::var_positional}},
                                   prepare_args};

FunctionInit with(py::object annotations, py::object doc = py::none()) {
    FunctionInit i;
    i.annotations = std::move(annotations);
    i.doc = std::move(doc);
    return i;
}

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
    remember_standard_classes(qx::state<State>(m.ptr()), m.attr("queue"), m.attr("threading"));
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

    py::object Int = qx::builtin("int"), Bool = qx::builtin("bool"), Float = qx::builtin("float");
    py::object Callable = m.attr("Callable"), Iterator = m.attr("Iterator");
    py::object optional_float = qx::union_of(Float, py::none());

    qx::ClassBuilder pool(m, "qx_ThreadPool");
    FunctionInit init_init = with(qx::annotations({{"max_workers", Int}, {"daemon", Bool}}));
    init_init.defaults = py::make_tuple(5, false);
    pool.method(init_def, std::move(init_init));
    pool.method(set_group_def, with(qx::annotations({{"group", Int}, {"time_interval", Float}})));
    pool.method(put_def, with(qx::annotations({{"func", Callable}})));
    pool.method(start_def, with(qx::annotations({{"return", py::none()}})));
    pool.method(start_and_wait_def,
                with(qx::annotations({{"return", qx::subscript(qx::builtin("list"),
                                                               qx::builtin("any"))}})));
    FunctionInit map_init = with(
        qx::annotations({{"func", Callable}, {"timeout", optional_float}, {"return", Iterator}}),
        py::str("类似ThreadPoolExecutor.map的行为，返回迭代器"));
    py::dict map_kwdefaults;
    map_kwdefaults["timeout"] = py::none();
    map_init.kwdefaults = map_kwdefaults;
    pool.method(map_def, std::move(map_init));
    FunctionInit generator_init =
        with(qx::annotations({{"timeout", optional_float}, {"return", Iterator}}),
             py::str("结果生成器，带超时控制"));
    generator_init.defaults = py::make_tuple(py::none());
    pool.method(result_generator_def, std::move(generator_init));
    pool.method(clear_def);
    pool.method(stop_def, with(py::dict(), py::str("更可靠的终止方法")));
    pool.method(enter_def);
    pool.method(exit_def);
    pool.method(worker_def);
    pool.method(process_task_def);
    pool.method(prepare_args_def, with(py::dict(), py::str("准备参数，支持标准库map风格的参数")));
    m.attr("qx_ThreadPool") = pool.build();
}

}  // namespace
}  // namespace qxthread

QX_MODULE_WITH_STATE(qxthread, qxthread::body, qx::new_state<qxthread::State>)
