// _qxprobe: a test-only module whose members use every feature of the
// toolkit, so its tests can compare them with the equivalent Python code.
#include <map>
#include <string>
#include <utility>

#include "qx/attributes.hpp"
#include "qx/interpreter.hpp"
#include "qx/toolkit.hpp"

namespace {

using namespace qx::literals;
using qx::Args;
using qx::Def;

// Every bound argument, in declaration order.
template <const Def& D>
py::object echo(Args<D> a) {
    py::tuple bound(a.call().bound().size());
    size_t i = 0;
    for (PyObject* value : a.call().bound()) bound[i++] = py::handle(value);
    return bound;
}

constexpr Def everything_def{
    "def everything(a: int, b: str | None = 2, *args, c, d=4, **kw) -> list[any]",
    "Echo every bound argument."};
constexpr Def positional_def{"def positional(a, b, c)"};
constexpr Def defaults_def{"def defaults(a, b=1, c=2)"};
constexpr Def kwonly_def{"def kwonly(*, x, y, z=3)"};
constexpr Def nothing_def{"def nothing()"};
constexpr Def one_def{"def one(a)"};
constexpr Def star_def{"def star(*args, **kw)"};
constexpr Def mixed_def{"def mixed(a, *args, k)"};
constexpr Def after_star_def{"def after_star(a, b, *, k)"};

// def call_back_first(fn, b=1, c=2):
//     fn()
//     return (fn, b, c)
constexpr Def call_back_first_def{"def call_back_first(fn, b=1, c=2)"};
py::object call_back_first(Args<call_back_first_def> a) {
    qx::call(a["fn"]);
    return py::make_tuple(a["fn"], a["b"], a["c"]);
}

// call(fn, *args): fn(*args), letting its exception through.
constexpr Def call_def{"def call(fn, *args)"};
py::object call(Args<call_def> a) { return qx::call_unpacked(a["fn"], a["args"]); }

// reraise(): raises ValueError("v") while handling KeyError("k").
constexpr Def reraise_def{"def reraise()"};
py::object reraise(Args<reraise_def>) {
    try {
        qx::raise(PyExc_KeyError, "k");
    } catch (const py::error_already_set& e) {
        qx::raise_in_context(PyExc_ValueError, "v", e);
    }
}

// try_finally(body, step): body() with step() as its `finally`.
constexpr Def try_finally_def{"def try_finally(body, step)"};
py::object try_finally(Args<try_finally_def> a) {
    return qx::finally([&] { return qx::call(a["body"]); }, [&] { qx::call(a["step"]); });
}

// get_hook(): the module global `hook`, looked up at each call.
constexpr Def hook_def{"def get_hook()"};
py::object get_hook(Args<hook_def> a) { return a.global("hook"_name); }

// make_adder(n): a nested def capturing n.
constexpr Def add_def{"def add(x)"};
py::object add(Args<add_def> a) {
    return qx::take(PyNumber_Add(a["x"].ptr(), a.closure().ptr()));
}
constexpr Def make_adder_def{"def make_adder(n)"};
py::object make_adder(Args<make_adder_def> a) {
    return qx::local_function<add>(a, {.closure = py::reinterpret_borrow<py::object>(a["n"])});
}

// ---- generators

void append(py::handle log, py::handle entry) { qx::call_method(log, "append"_name, {entry}); }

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
constexpr Def counter_def{"def counter(log, n)"};
qx::Frame counter(Args<counter_def> a) {
    py::handle log = a["log"];
    Py_ssize_t n = a["n"].cast<Py_ssize_t>();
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

// def stubborn():
//     while True:
//         try:
//             yield 1
//         except GeneratorExit:
//             pass
constexpr Def stubborn_def{"def stubborn()"};
qx::Frame stubborn(Args<stubborn_def>) {
    for (;;) {
        try {
            co_yield py::int_(1);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_GeneratorExit)) throw;
        }
    }
}

// def reentrant(fn):
//     yield fn()
constexpr Def reentrant_def{"def reentrant(fn)"};
qx::Frame reentrant(Args<reentrant_def> a) {
    co_yield qx::call(a["fn"]);
    co_return py::none();
}

// def leaks_stop():
//     yield 1
//     raise StopIteration("inner")
constexpr Def leaks_stop_def{"def leaks_stop()"};
qx::Frame leaks_stop(Args<leaks_stop_def>) {
    co_yield py::int_(1);
    qx::raise(PyExc_StopIteration, "inner");
}

// def holder(keep):
//     kept = [keep]
//     yield kept
//     yield kept
// What the body owns across its yields lives in a slot of the call.
constexpr Def holder_def{"def holder(keep)"};
qx::Frame holder(Args<holder_def> a) {
    py::object& kept = a.keep(py::list());
    qx::check(PyList_Append(kept.ptr(), a["keep"].ptr()));
    co_yield kept;
    co_yield kept;
    co_return py::none();
}

// ---- coroutines

// async def gather_log(log, *awaitables):
//     for aw in awaitables:
//         try:
//             log.append(await aw)
//         except Exception as e:
//             log.append(("caught", type(e).__name__, str(e)))
//     return len(log)
constexpr Def gather_log_def{"async def gather_log(log, *awaitables)"};
constexpr Def wait_def{"async def wait(self, *awaitables)"};

template <const Def& D>
qx::Frame gather_log(Args<D> a) {
    py::handle log = a.call().bound()[0];
    py::handle awaitables = a["awaitables"];
    // By index: a Python iterator held across the awaits would hide its
    // reference to the tuple from the collector.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(awaitables.ptr()); ++i) {
        py::handle aw = PyTuple_GET_ITEM(awaitables.ptr(), i);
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
    co_return py::int_(PyObject_Length(log.ptr()));
}

// ---- the shared C-API helpers

// def unpack3(value):
//     a, b, c = value
//     return (a, b, c)
constexpr Def unpack3_def{"def unpack3(value)"};
py::object unpack3(Args<unpack3_def> a) {
    auto [first, second, third] = qx::unpack<3>(a["value"]);
    return py::make_tuple(first, second, third);
}

// def call_with(fn, args, kwargs):
//     return fn(*args, **kwargs)
constexpr Def call_with_def{"def call_with(fn, args, kwargs)"};
py::object call_with(Args<call_with_def> a) {
    return qx::call_unpacked(a["fn"], a["args"], a["kwargs"]);
}

// keeps_error(fn): calls fn() while a KeyError("kept") is being raised and
// put aside; the KeyError goes on whatever fn did.
constexpr Def keeps_error_def{"def keeps_error(fn)"};
py::object keeps_error(Args<keeps_error_def> a) {
    PyErr_SetString(PyExc_KeyError, "kept");
    {
        qx::ErrorScope pending;
        try {
            qx::call(a["fn"]);
        } catch (py::error_already_set&) {
            // gives way to the saved error
        }
    }
    throw py::error_already_set();
}

// def from_import(module, name):
//     from module import name
constexpr Def from_import_def{"def from_import(module, name)"};
py::object from_import(Args<from_import_def> a) {
    return qx::import_from(a["module"], qx::str(a["name"]).c_str());
}

// ---- a class, an enum and an exception

constexpr Def method_def{"def method(self, x, y=10)"};
constexpr Def static_def{"def static(x)"};
constexpr Def klass_def{"def klass(cls, x)"};
constexpr Def value_get_def{"def value(self)", "The stored value."};
py::object get_value(Args<value_get_def> a) { return py::getattr(a["self"], "_value", py::none()); }
constexpr Def value_set_def{"def value(self, v)"};
py::object set_value(Args<value_set_def> a) {
    qx::setattr(a["self"], "_value"_name, a["v"]);
    return py::none();
}
constexpr Def describe_def{"def describe(self)"};
py::object describe(Args<describe_def> a) { return qx::getattr(a["self"], "name"_name); }

// The cached attribute access, one cache for each name and use (read, write,
// call) as the modules keep one for each in their code.
struct NamedCache {
    py::handle name;
    qx::AttributeCache cache;
};
NamedCache& cache_for(const char* use, py::handle name) {
    static std::map<std::pair<std::string, std::string>, NamedCache> caches;
    std::string text = qx::str(name);
    auto key = std::make_pair(std::string(use), text);
    auto found = caches.find(key);
    if (found == caches.end()) {
        py::handle interned = qx::detail::intern(text.c_str());
        found = caches.emplace(key, NamedCache{interned, {}}).first;
    }
    return found->second;
}

constexpr Def get_attr_def{"def get_attr(obj, name)"};
py::object get_attr(Args<get_attr_def> a) {
    NamedCache& c = cache_for("get", a["name"]);
    return qx::get_attribute(a["obj"], c.name, c.cache);
}

constexpr Def set_attr_def{"def set_attr(obj, name, value)"};
py::object set_attr(Args<set_attr_def> a) {
    NamedCache& c = cache_for("set", a["name"]);
    qx::set_attribute(a["obj"], c.name, a["value"], c.cache);
    return py::none();
}

constexpr Def call_attr_def{"def call_attr(obj, name, *args)"};
py::object call_attr(Args<call_attr_def> a) {
    NamedCache& c = cache_for("call", a["name"]);
    py::tuple args = py::reinterpret_borrow<py::tuple>(a["args"]);
    switch (args.size()) {
        case 0: return qx::call_attribute(a["obj"], c.name, c.cache);
        case 1: return qx::call_attribute(a["obj"], c.name, c.cache, {args[0]});
        default: return qx::call_attribute(a["obj"], c.name, c.cache, {args[0], args[1]});
    }
}

constexpr Def enum_value_def{"def enum_value(member)"};
py::object enum_value(Args<enum_value_def> a) { return qx::enum_value(a["member"]); }

// The door's private fast paths and their public counterparts, each the
// same access `n` times over in native code, for the benchmark that
// compares them.
template <class Step>
void repeat(Py_ssize_t n, Step step) {
    for (Py_ssize_t i = 0; i < n; ++i) step();
}

// What getattr finds on a type, by the public fields alone.
py::object lookup_by_mro(PyTypeObject* type, PyObject* name) {
    py::tuple mro = py::reinterpret_borrow<py::tuple>(type->tp_mro);
    for (py::handle base : mro) {
        py::object dict = py::reinterpret_borrow<py::object>(
            reinterpret_cast<PyTypeObject*>(base.ptr())->tp_dict);
        PyObject* found = PyDict_GetItemWithError(dict.ptr(), name);
        if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return {};
}

constexpr Def repeat_access_def{"def repeat_access(way, obj, n)"};
py::object repeat_access(Args<repeat_access_def> a) {
    py::handle obj = a["obj"];
    const Py_ssize_t n = PyLong_AsSsize_t(a["n"].ptr());
    if (n < 0 && PyErr_Occurred()) throw py::error_already_set();
    const std::string way = py::str(a["way"]);
    PyTypeObject* type = Py_TYPE(obj.ptr());
    py::int_ value(1);
    if (way == "read cached")
        repeat(n, [&] { qx::attr<"x">(obj); });
    else if (way == "read getattr")
        repeat(n, [&] { qx::getattr(obj, "x"_name); });
    else if (way == "write cached")
        repeat(n, [&] { qx::set_attr<"x">(obj, value); });
    else if (way == "write setattr")
        repeat(n, [&] { qx::setattr(obj, "x"_name, value); });
    else if (way == "call cached")
        repeat(n, [&] { qx::call_attr<"method">(obj); });
    else if (way == "call call_method")
        repeat(n, [&] { qx::call_method(obj, "method"_name); });
    else if (way == "lookup cached")
        repeat(n, [&] { qx::interpreter::type_lookup(type, "method"_name.ptr()); });
    else if (way == "lookup mro")
        repeat(n, [&] { lookup_by_mro(type, "method"_name.ptr()); });
    else
        qx::raise(PyExc_ValueError, "no such way");
    return py::none();
}

void body(py::module_& m) {
    m.attr("everything") = qx::function<echo<everything_def>>(m);
    m.attr("positional") = qx::function<echo<positional_def>>(m);
    m.attr("defaults") = qx::function<echo<defaults_def>>(m);
    m.attr("kwonly") = qx::function<echo<kwonly_def>>(m);
    m.attr("nothing") = qx::function<echo<nothing_def>>(m);
    m.attr("one") = qx::function<echo<one_def>>(m);
    m.attr("star") = qx::function<echo<star_def>>(m);
    m.attr("mixed") = qx::function<echo<mixed_def>>(m);
    m.attr("after_star") = qx::function<echo<after_star_def>>(m);
    m.attr("call_back_first") = qx::function<call_back_first>(m);
    m.attr("call") = qx::function<call>(m);
    m.attr("reraise") = qx::function<reraise>(m);
    m.attr("try_finally") = qx::function<try_finally>(m);
    m.attr("get_hook") = qx::function<get_hook>(m);
    m.attr("make_adder") = qx::function<make_adder>(m);
    m.attr("get_attr") = qx::function<get_attr>(m);
    m.attr("set_attr") = qx::function<set_attr>(m);
    m.attr("call_attr") = qx::function<call_attr>(m);
    m.attr("enum_value") = qx::function<enum_value>(m);
    m.attr("repeat_access") = qx::function<repeat_access>(m);

    m.attr("counter") = qx::function<counter>(m);
    m.attr("stubborn") = qx::function<stubborn>(m);
    m.attr("reentrant") = qx::function<reentrant>(m);
    m.attr("leaks_stop") = qx::function<leaks_stop>(m);
    m.attr("holder") = qx::function<holder>(m);
    m.attr("gather_log") = qx::function<gather_log<gather_log_def>>(m);

    m.attr("unpack3") = qx::function<unpack3>(m);
    m.attr("call_with") = qx::function<call_with>(m);
    m.attr("keeps_error") = qx::function<keeps_error>(m);
    m.attr("from_import") = qx::function<from_import>(m);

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
    py::object int_type = qx::builtin("int");
    qx::ClassBuilder probe(m, "Probe");
    probe.setup_annotations();
    probe.set("__doc__", py::str("A probe class."));
    probe.annotated("label", qx::builtin("str"), py::str("probe"));
    probe.annotation("count", int_type);
    probe.method<echo<method_def>>();
    probe.static_method<echo<static_def>>();
    probe.class_method<echo<klass_def>>();
    probe.property<get_value, set_value>();
    probe.method<gather_log<wait_def>>();
    m.attr("Probe") = probe.build();

    // class Color(enum.Enum): red = 1; green = 2; blue = 3; def describe(self): ...
    py::object enum_base = qx::getattr(qx::import("enum"), "Enum"_name);
    qx::ClassBuilder color(m, "Color", py::make_tuple(enum_base), py::type::of(enum_base));
    color.setup_annotations();
    color.annotated("red", int_type, py::int_(1));
    color.annotated("green", int_type, py::int_(2));
    color.annotated("blue", int_type, py::int_(3));
    color.method<describe>();
    m.attr("Color") = color.build();

    m.attr("ProbeError") = qx::make_exception(m, "ProbeError", PyExc_RuntimeError);
}

}  // namespace

QX_MODULE(_qxprobe, body)
