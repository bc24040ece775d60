// _qxprobe: a test-only module whose members use every feature of the
// toolkit, so its tests can compare them with the equivalent Python code.
#include "qx/toolkit.hpp"

namespace {

// Every bound argument, in declaration order.
py::object echo(qx::Call& c) {
    py::tuple bound(c.size());
    for (size_t i = 0; i < c.size(); ++i) bound[i] = c.arg(i);
    return bound;
}

const qx::FunctionDef everything_def{
    "everything", "everything",
    {{"a"}, {"b"}, {"args", qx::ParamKind::var_positional}, {"c", qx::ParamKind::keyword_only},
     {"d", qx::ParamKind::keyword_only}, {"kw", qx::ParamKind::var_keyword}},
    echo};
const qx::FunctionDef positional_def{"positional", "positional", {{"a"}, {"b"}, {"c"}}, echo};
const qx::FunctionDef defaults_def{"defaults", "defaults", {{"a"}, {"b"}, {"c"}}, echo};
const qx::FunctionDef kwonly_def{"kwonly", "kwonly",
                                 {{"x", qx::ParamKind::keyword_only},
                                  {"y", qx::ParamKind::keyword_only},
                                  {"z", qx::ParamKind::keyword_only}},
                                 echo};
const qx::FunctionDef nothing_def{"nothing", "nothing", {}, echo};
const qx::FunctionDef one_def{"one", "one", {{"a"}}, echo};
const qx::FunctionDef star_def{
    "star", "star", {{"args", qx::ParamKind::var_positional}, {"kw", qx::ParamKind::var_keyword}},
    echo};
const qx::FunctionDef mixed_def{
    "mixed", "mixed",
    {{"a"}, {"args", qx::ParamKind::var_positional}, {"k", qx::ParamKind::keyword_only}}, echo};
const qx::FunctionDef after_star_def{
    "after_star", "after_star", {{"a"}, {"b"}, {"k", qx::ParamKind::keyword_only}}, echo};

// call(fn, *args): fn(*args), letting its exception through.
py::object call(qx::Call& c) {
    py::object fn = c.arg(0);
    return fn(*c.arg(1));
}
const qx::FunctionDef call_def{
    "call", "call", {{"fn"}, {"args", qx::ParamKind::var_positional}}, call};

// reraise(): raises ValueError("v") while handling KeyError("k").
py::object reraise(qx::Call&) {
    try {
        qx::raise(PyExc_KeyError, "k");
    } catch (const py::error_already_set& e) {
        qx::raise_in_context(PyExc_ValueError, "v", e);
    }
}
const qx::FunctionDef reraise_def{"reraise", "reraise", {}, reraise};

// hook(): the module global `hook`, looked up at each call.
py::object hook(qx::Call& c) { return c.global("hook"); }
const qx::FunctionDef hook_def{"get_hook", "get_hook", {}, hook};

// make_adder(n): a nested def capturing n.
py::object add(qx::Call& c) { return c.arg(0) + c.closure(); }
const qx::FunctionDef add_def{"add", "make_adder.<locals>.add", {{"x"}}, add};
py::object make_adder(qx::Call& c) {
    qx::FunctionInit init;
    init.closure = c.arg(0);
    return qx::make_local_function(c, add_def, std::move(init));
}
const qx::FunctionDef make_adder_def{"make_adder", "make_adder", {{"n"}}, make_adder};

// ---- generators

void append(py::handle log, py::handle entry) { log.attr("append")(entry); }

// def counter(log, n):
//     try:
//         for i in range(n):
//             try:
//                 sent = yield i
//                 log.append(("sent", sent))
//             except ValueError as e:
//                 log.append(("caught", str(e)))
//     except GeneratorExit:
//         log.append("exit")
//         raise
//     log.append("end")
//     return "done"
qx::Frame counter(qx::Call c) {
    py::handle log = c[0];  // a borrowed view: the collector sees the Call's own reference
    Py_ssize_t n = c.arg(1).cast<Py_ssize_t>();
    for (Py_ssize_t i = 0; i < n; ++i) {
        try {
            py::object sent = co_yield py::int_(i);
            append(log, py::make_tuple("sent", sent));
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_GeneratorExit)) {
                append(log, py::str("exit"));
                throw;
            }
            if (!e.matches(PyExc_ValueError)) throw;
            append(log, py::make_tuple("caught", py::str(e.value())));
        }
    }
    append(log, py::str("end"));
    co_return py::str("done");
}
const qx::FunctionDef counter_def{
    "counter", "counter", {{"log"}, {"n"}}, nullptr, counter, qx::Flavor::generator};

// def stubborn():
//     while True:
//         try:
//             yield 1
//         except GeneratorExit:
//             pass
qx::Frame stubborn(qx::Call) {
    for (;;) {
        try {
            co_yield py::int_(1);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_GeneratorExit)) throw;
        }
    }
}
const qx::FunctionDef stubborn_def{"stubborn", "stubborn", {}, nullptr, stubborn,
                                   qx::Flavor::generator};

// def reentrant(fn):
//     yield fn()
qx::Frame reentrant(qx::Call c) {
    py::object fn = c.arg(0);
    co_yield fn();
    co_return py::none();
}
const qx::FunctionDef reentrant_def{"reentrant", "reentrant", {{"fn"}}, nullptr, reentrant,
                                    qx::Flavor::generator};

// def leaks_stop():
//     yield 1
//     raise StopIteration("inner")
qx::Frame leaks_stop(qx::Call) {
    co_yield py::int_(1);
    qx::raise(PyExc_StopIteration, "inner");
}
const qx::FunctionDef leaks_stop_def{"leaks_stop", "leaks_stop", {}, nullptr, leaks_stop,
                                     qx::Flavor::generator};

// ---- coroutines

// async def gather_log(log, *awaitables):
//     for aw in awaitables:
//         try:
//             log.append(await aw)
//         except Exception as e:
//             log.append(("caught", type(e).__name__, str(e)))
//     return len(log)
qx::Frame gather_log(qx::Call c) {
    py::object log = c.arg(0);
    py::tuple awaitables = c.arg(1);
    for (py::handle aw : awaitables) {
        py::object entry;
        try {
            entry = co_await aw;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            entry = py::make_tuple("caught", py::type::handle_of(e.value()).attr("__name__"),
                                   py::str(e.value()));
        }
        append(log, entry);
    }
    co_return py::int_(py::len(log));
}
const qx::FunctionDef gather_log_def{"gather_log",
                                     "gather_log",
                                     {{"log"}, {"awaitables", qx::ParamKind::var_positional}},
                                     nullptr,
                                     gather_log,
                                     qx::Flavor::coroutine};

// ---- a class, an enum and an exception

py::object get_value(qx::Call& c) {
    return py::getattr(c[0], "_value", py::none());
}
py::object set_value(qx::Call& c) {
    py::setattr(c[0], "_value", c[1]);
    return py::none();
}
py::object describe(qx::Call& c) { return c[0].attr("name"); }

const qx::FunctionDef method_def{"method", "Probe.method", {{"self"}, {"x"}, {"y"}}, echo};
const qx::FunctionDef static_def{"static", "Probe.static", {{"x"}}, echo};
const qx::FunctionDef klass_def{"klass", "Probe.klass", {{"cls"}, {"x"}}, echo};
const qx::FunctionDef value_get_def{"value", "Probe.value", {{"self"}}, get_value};
const qx::FunctionDef value_set_def{"value", "Probe.value", {{"self"}, {"v"}}, set_value};
const qx::FunctionDef wait_def{"wait",
                               "Probe.wait",
                               {{"self"}, {"awaitables", qx::ParamKind::var_positional}},
                               nullptr,
                               gather_log,
                               qx::Flavor::coroutine};
const qx::FunctionDef describe_def{"describe", "Color.describe", {{"self"}}, describe};

qx::FunctionInit with_doc(const char* doc) {
    qx::FunctionInit init;
    init.doc = py::str(doc);
    return init;
}

void body(py::module_& m) {
    py::object builtins_any = qx::builtin("any");
    py::object int_type = qx::builtin("int");
    py::object str_type = qx::builtin("str");

    qx::FunctionInit everything_init;
    everything_init.doc = py::str("Echo every bound argument.");
    everything_init.defaults = py::make_tuple(2);
    py::dict kwdefaults;
    kwdefaults["d"] = 4;
    everything_init.kwdefaults = kwdefaults;
    everything_init.annotations =
        qx::annotations({{"a", int_type},
                         {"b", qx::union_of(str_type, py::none())},
                         {"return", qx::subscript(qx::builtin("list"), builtins_any)}});
    m.attr("everything") = qx::make_function(m, everything_def, std::move(everything_init));
    m.attr("positional") = qx::make_function(m, positional_def);
    qx::FunctionInit defaults_init;
    defaults_init.defaults = py::make_tuple(1, 2);
    m.attr("defaults") = qx::make_function(m, defaults_def, std::move(defaults_init));
    qx::FunctionInit kwonly_init;
    py::dict kwonly_defaults;
    kwonly_defaults["z"] = 3;
    kwonly_init.kwdefaults = kwonly_defaults;
    m.attr("kwonly") = qx::make_function(m, kwonly_def, std::move(kwonly_init));
    m.attr("nothing") = qx::make_function(m, nothing_def);
    m.attr("one") = qx::make_function(m, one_def);
    m.attr("star") = qx::make_function(m, star_def);
    m.attr("mixed") = qx::make_function(m, mixed_def);
    m.attr("after_star") = qx::make_function(m, after_star_def);
    m.attr("call") = qx::make_function(m, call_def);
    m.attr("reraise") = qx::make_function(m, reraise_def);
    m.attr("get_hook") = qx::make_function(m, hook_def);
    m.attr("make_adder") = qx::make_function(m, make_adder_def);

    m.attr("counter") = qx::make_function(m, counter_def);
    m.attr("stubborn") = qx::make_function(m, stubborn_def);
    m.attr("reentrant") = qx::make_function(m, reentrant_def);
    m.attr("leaks_stop") = qx::make_function(m, leaks_stop_def);
    m.attr("gather_log") = qx::make_function(m, gather_log_def);

    // class Probe:
    //     "A probe class."
    //     label: str = "probe"
    //     count: int
    //     def method(self, x, y=10): ...
    //     @staticmethod
    //     def static(x): ...
    //     @classmethod
    //     def klass(cls, x): ...
    //     @property
    //     def value(self): ...
    //     @value.setter
    //     def value(self, v): ...
    //     async def wait(self, *awaitables): ...
    qx::ClassBuilder probe(m, "Probe");
    probe.setup_annotations();
    probe.set("__doc__", py::str("A probe class."));
    probe.annotated("label", str_type, py::str("probe"));
    probe.annotation("count", int_type);
    qx::FunctionInit method_init;
    method_init.defaults = py::make_tuple(10);
    probe.method(method_def, std::move(method_init));
    probe.static_method(static_def);
    probe.class_method(klass_def);
    probe.property(value_get_def, with_doc("The stored value."), &value_set_def);
    probe.method(wait_def);
    m.attr("Probe") = probe.build();

    // class Color(enum.Enum): red = 1; green = 2; blue = 3; def describe(self): ...
    py::object enum_base = qx::import("enum").attr("Enum");
    qx::ClassBuilder color(m, "Color", py::make_tuple(enum_base),
                           py::reinterpret_borrow<py::object>(
                               reinterpret_cast<PyObject*>(Py_TYPE(enum_base.ptr()))));
    color.setup_annotations();
    color.annotated("red", int_type, py::int_(1));
    color.annotated("green", int_type, py::int_(2));
    color.annotated("blue", int_type, py::int_(3));
    color.method(describe_def);
    m.attr("Color") = color.build();

    m.attr("ProbeError") = qx::make_exception(m, "ProbeError", PyExc_RuntimeError);
}

}  // namespace

QX_MODULE(_qxprobe, body)
