// The toolkit every extension module of the package is built on.
//
// A module body written with it reads like the Python module it stands for:
// functions are native objects that Python's introspection treats as
// functions, classes and enums are made by their metaclasses from a namespace
// filled in definition order, and generator or coroutine bodies are C++20
// coroutines that `co_yield` and `co_await`.
#pragma once

#include "qx/capi.hpp"

#include <array>
#include <coroutine>
#include <exception>
#include <forward_list>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qx {

// ---------------------------------------------------------------- errors

// Raise a new Python exception of `type` from C++.
[[noreturn]] void raise(PyObject* type, const std::string& message);
// Raise `type(message)` the way Python does inside an `except` block that
// caught `context`: the new exception's __context__ is the caught one.
[[noreturn]] void raise_in_context(PyObject* type, const std::string& message,
                                   const py::error_already_set& context);
// Raise an already built exception instance with `context` as __context__.
[[noreturn]] void raise_instance_in_context(py::handle exception,
                                            const py::error_already_set& context);
// True when the carried exception is an instance of `type`.
bool matches(const py::error_already_set& error, PyObject* type);

// The single place where C++ exceptions become Python errors. Call it from a
// catch-all handler of a function that CPython calls.
void set_python_error_from_current_exception() noexcept;

// Not noexcept: a daemon thread that the interpreter ends while it waits for
// the GIL at shutdown leaves through here by glibc's forced unwinding, which
// must pass on untouched. So nothing here catches it, not even to rethrow:
// catching it inside a handler of another exception ends the process.
template <class Result, class F>
Result guarded(Result failure, F&& body) {
    try {
        return body();
    } catch (std::exception&) {
        set_python_error_from_current_exception();
        return failure;
    }
}

// print(*values) through the built-in print, looked up at call time.
void print(py::handle value);
// str(value) as a UTF-8 C++ string.
std::string str(py::handle value);

// ---------------------------------------------------------------- objects

py::object subscript(py::handle base, py::handle item);   // base[item]
py::object subscript(py::handle base, std::initializer_list<py::handle> items);
py::object union_of(py::handle left, py::handle right);   // left | right

// ---------------------------------------------------------------- functions

enum class ParamKind { positional_or_keyword, var_positional, keyword_only, var_keyword };

struct Param {
    std::string_view name;
    ParamKind kind = ParamKind::positional_or_keyword;
};

class Call;
struct Frame;
struct Def;

// A plain body returns the function's result; a generator or coroutine body
// is a C++20 coroutine returning Frame. A frame's Call belongs to its
// generator or coroutine object, which outlives the body.
using Body = py::object (*)(Call&);
using CoBody = Frame (*)(Call&);

enum class Flavor { plain, generator, coroutine };

// The static description of a function: what a `def` statement's code object
// knows, made once for the program from a body's declaration (qx::Def).
struct FunctionDef {
    std::string_view name;
    std::vector<Param> params;
    Body body = nullptr;
    CoBody cobody = nullptr;
    Flavor flavor = Flavor::plain;
    const Def* declared = nullptr;  // defaults, annotations and doc to evaluate
};

// A call's bound arguments and its function's context.
class Call {
public:
    // Every bound argument in declaration order (*args as a tuple, **kwargs
    // as a dict), borrowed from whoever holds them; bodies read them by name
    // (Args).
    std::span<PyObject* const> bound() const { return {args_, size_}; }

    py::handle function() const { return function_; }
    // The module namespace the function was defined in.
    py::dict globals() const;
    // Module global `name` looked up now (then builtins); NameError if
    // missing, and errors of the lookup itself propagate.
    py::object global(py::handle name) const;
    py::object global(const char* name) const;
    py::object closure() const;
    PyObject* module() const;  // the defining module object (borrowed)

    // A slot owned by the call. What a generator or coroutine body owns
    // across a suspension lives here, where the garbage collector sees it;
    // the reference stays valid for the life of the call.
    py::object& keep(py::object value = {}) {
        kept_.push_front(std::move(value));
        return kept_.front();
    }

    // Internal.
    // A generator's or coroutine's call owns its arguments.
    Call(PyObject* function, std::vector<py::object> args)
        : function_(function),
          owned_(std::move(args)),
          args_(as_pointers(owned_.data())),
          size_(owned_.size()) {}
    // A plain call's arguments stay with the caller, which outlives the call.
    Call(PyObject* function, PyObject* const* args, size_t size)
        : function_(function), args_(args), size_(size) {}
    Call(PyObject* function, const py::object* args, size_t size)
        : Call(function, as_pointers(args), size) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    // An array of objects read as the pointers they hold.
    static PyObject* const* as_pointers(const py::object* objects) {
        static_assert(sizeof(py::object) == sizeof(PyObject*) &&
                      std::is_standard_layout_v<py::object>);
        return reinterpret_cast<PyObject* const*>(objects);
    }

    PyObject* function_;  // borrowed: the function outlives its call
    std::vector<py::object> owned_;
    PyObject* const* args_;
    size_t size_;
    std::forward_list<py::object> kept_;
};

// ---------------------------------------------------------------- declarations

// One parameter of a declaration, as the `def` line writes it.
struct DefParam {
    std::string_view name;
    ParamKind kind = ParamKind::positional_or_keyword;
    std::string_view annotation;  // expression; empty when there is none
    std::string_view value;       // default expression; empty when there is none
};

namespace detail {
constexpr bool is_space(char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; }

constexpr std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

constexpr bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
        bool digit = ch >= '0' && ch <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// Where `wanted` first stands outside brackets and quotes, or npos. An '='
// of a comparison (==, !=, <=, >=) does not count.
constexpr size_t find_top(std::string_view text, char wanted) {
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (quote != 0) {
            if (ch == '\\') ++i;
            else if (ch == quote) quote = 0;
            continue;
        }
        if (ch == wanted && depth == 0) {
            bool comparison = wanted == '=' &&
                              ((i + 1 < text.size() && text[i + 1] == '=') ||
                               (i > 0 && (text[i - 1] == '=' || text[i - 1] == '!' ||
                                          text[i - 1] == '<' || text[i - 1] == '>')));
            if (!comparison) return i;
        }
        if (ch == '\'' || ch == '"') quote = ch;
        else if (ch == '(' || ch == '[' || ch == '{') ++depth;
        else if (ch == ')' || ch == ']' || ch == '}') --depth;
    }
    return std::string_view::npos;
}
}  // namespace detail

// A function's declaration, written as its `def` line is in Python:
//
//   constexpr qx::Def map_def{"def map(self, func, *iterables, timeout: float | None = None)"
//                             " -> Iterator", "docstring"};
//
// Names, kinds and the order of the parameters are known when the module is
// compiled, so a body reads its arguments by name (Args) and a name that is
// not a parameter does not compile. Defaults and annotations are expressions
// evaluated when the function is made, in the scope it is defined in, as a
// `def` statement evaluates them. "async def" declares a coroutine; a
// generator is a "def" whose body returns qx::Frame.
struct Def {
    static constexpr size_t max_params = 16;

    std::string_view name;
    bool is_async = false;
    std::array<DefParam, max_params> params{};
    size_t count = 0;
    std::string_view returns;  // return annotation expression, or empty
    const char* doc = nullptr;

    consteval Def(const char* line, const char* docstring = nullptr) : doc(docstring) {
        using detail::trim;
        std::string_view text = trim(line);
        if (text.starts_with("async def ")) {
            is_async = true;
            text.remove_prefix(10);
        } else if (text.starts_with("def ")) {
            text.remove_prefix(4);
        } else {
            throw "a declaration starts with 'def ' or 'async def '";
        }
        size_t open = text.find('(');
        if (open == std::string_view::npos) throw "a declaration needs its parameter list";
        name = trim(text.substr(0, open));
        if (!detail::is_identifier(name)) throw "the function name is not an identifier";
        std::string_view rest = text.substr(open + 1);
        size_t close = detail::find_top(rest, ')');
        if (close == std::string_view::npos) throw "the parameter list is not closed";
        std::string_view tail = trim(rest.substr(close + 1));
        if (!tail.empty()) {
            if (!tail.starts_with("->")) throw "only a return annotation may follow the parameters";
            returns = trim(tail.substr(2));
            if (returns.empty()) throw "the return annotation is empty";
        }
        parse_params(rest.substr(0, close));
    }

    // The position of parameter `wanted` among the bound arguments.
    consteval size_t index_of(std::string_view wanted) const {
        for (size_t i = 0; i < count; ++i)
            if (params[i].name == wanted) return i;
        throw "no parameter of that name in the declaration";
    }

private:
    consteval void parse_params(std::string_view list) {
        bool keyword_only = false, seen_default = false, seen_varkw = false;
        while (true) {
            size_t comma = detail::find_top(list, ',');
            std::string_view item = detail::trim(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (!item.empty()) add_param(item, keyword_only, seen_default, seen_varkw);
            else if (comma != std::string_view::npos) throw "an empty parameter";
            if (comma == std::string_view::npos) break;
        }
    }

    consteval void add_param(std::string_view item, bool& keyword_only, bool& seen_default,
                             bool& seen_varkw) {
        if (seen_varkw) throw "nothing may follow **kwargs";
        if (item == "*") {
            if (keyword_only) throw "a second '*'";
            keyword_only = true;
            return;
        }
        if (item == "/") throw "positional-only parameters are not supported";
        DefParam p;
        if (item.starts_with("**")) {
            p.kind = ParamKind::var_keyword;
            item.remove_prefix(2);
            seen_varkw = true;
        } else if (item.starts_with("*")) {
            if (keyword_only) throw "a second '*'";
            p.kind = ParamKind::var_positional;
            item.remove_prefix(1);
            keyword_only = true;
        } else {
            p.kind = keyword_only ? ParamKind::keyword_only : ParamKind::positional_or_keyword;
        }
        size_t equals = detail::find_top(item, '=');
        if (equals != std::string_view::npos) {
            p.value = detail::trim(item.substr(equals + 1));
            item = item.substr(0, equals);
            if (p.value.empty()) throw "an empty default";
            if (p.kind == ParamKind::var_positional || p.kind == ParamKind::var_keyword)
                throw "*args and **kwargs take no default";
        }
        size_t colon = detail::find_top(item, ':');
        if (colon != std::string_view::npos) {
            p.annotation = detail::trim(item.substr(colon + 1));
            item = item.substr(0, colon);
            if (p.annotation.empty()) throw "an empty annotation";
        }
        p.name = detail::trim(item);
        if (!detail::is_identifier(p.name)) throw "a parameter name is not an identifier";
        if (p.kind == ParamKind::positional_or_keyword) {
            if (!p.value.empty()) seen_default = true;
            else if (seen_default) throw "a parameter without a default follows one with a default";
        }
        for (size_t i = 0; i < count; ++i)
            if (params[i].name == p.name) throw "duplicate parameter name";
        if (count == max_params) throw "too many parameters";
        params[count++] = p;
    }
};

// The name of a parameter of `D`, checked when the module is compiled.
template <const Def& D>
struct ParamName {
    size_t index;
    consteval ParamName(const char* name) : index(D.index_of(name)) {}
};

// The arguments of a call of a function declared by `D`, read by name:
// args["self"]. They are handles into the call, which owns them; what a
// generator or coroutine body must own across a suspension goes into a slot
// (keep) that the garbage collector sees.
template <const Def& D>
class Args {
public:
    explicit Args(Call& call) noexcept : call_(&call) {}

    py::handle operator[](ParamName<D> param) const {
        return py::handle(call_->bound()[param.index]);
    }

    Call& call() const { return *call_; }
    py::object global(py::handle name) const { return call_->global(name); }
    // What the function was made with as its closure; the function owns it.
    py::handle closure() const { return call_->closure(); }
    PyObject* module() const { return call_->module(); }
    py::object& keep(py::object value = {}) const { return call_->keep(std::move(value)); }

private:
    Call* call_;
};

// What a declared function takes at run time besides its declaration: a
// docstring made at run time (in place of the declared one) and the value
// its body reads as Args::closure.
struct Extras {
    py::object doc = {};
    py::object closure = {};
};

namespace detail {
template <class F>
struct BodyOf;
template <const Def& D>
struct BodyOf<py::object (*)(Args<D>)> {
    static constexpr const Def& def = D;
    static constexpr bool frame = false;
};
template <const Def& D>
struct BodyOf<Frame (*)(Args<D>)> {
    static constexpr const Def& def = D;
    static constexpr bool frame = true;
};

template <auto Body>
py::object run_plain(Call& call) {
    return Body(Args<BodyOf<decltype(Body)>::def>(call));
}
template <auto Body>
Frame run_frame(Call& call);

const FunctionDef* new_declared(const Def& def, qx::Body plain, CoBody frame);

// The FunctionDef of a declared body, made once for the program.
template <auto Body>
const FunctionDef& declared() {
    using Of = BodyOf<decltype(Body)>;
    static_assert(Of::frame || !Of::def.is_async,
                  "an 'async def' needs a coroutine body returning qx::Frame");
    if constexpr (Of::frame) {
        static const FunctionDef* def = new_declared(Of::def, nullptr, &run_frame<Body>);
        return *def;
    } else {
        static const FunctionDef* def = new_declared(Of::def, &run_plain<Body>, nullptr);
        return *def;
    }
}

py::object make_declared(py::handle module, const FunctionDef& def, Extras extras,
                         py::handle qualname, py::handle locals);
py::object make_declared_local(const Call& enclosing, const FunctionDef& def, Extras extras);
}  // namespace detail

// A function of the module made from its body's declaration: `def` at
// module level.
template <auto Body>
py::object function(py::handle module, Extras extras = {}) {
    const FunctionDef& def = detail::declared<Body>();
    return detail::make_declared(module, def, std::move(extras), {}, {});
}

// A nested `def` run inside another declared function's body.
template <auto Body, const Def& Enclosing>
py::object local_function(Args<Enclosing> enclosing, Extras extras = {}) {
    return detail::make_declared_local(enclosing.call(), detail::declared<Body>(),
                                       std::move(extras));
}

// ---------------------------------------------------------------- classes

// Builds a namespace in definition order and hands it to a metaclass.
// With the default metaclass `type` this is `class Name(bases): ...`; pass the
// enum metaclass for an enum (its __prepare__ makes the namespace).
class ClassBuilder {
public:
    ClassBuilder(py::handle module, const char* name, py::tuple bases = py::tuple(),
                 py::object metaclass = py::object());

    ClassBuilder& set(const char* key, py::handle value);
    ClassBuilder& set(py::handle key, py::handle value);
    // The empty `__annotations__` a class body with annotations starts with,
    // placed now (right after __qualname__ when called first).
    ClassBuilder& setup_annotations();
    // `key: annotation = value` in a class body.
    ClassBuilder& annotated(const char* key, py::handle annotation, py::handle value);
    // `key: annotation` without a value.
    ClassBuilder& annotation(const char* key, py::handle annotation);

    // Members from their bodies' declarations; the qualified name is the
    // class's. A property's setter is declared under the getter's name.
    template <auto Body>
    ClassBuilder& method(Extras extras = {}) {
        return set_member(detail::declared<Body>(), std::move(extras), nullptr);
    }
    template <auto Body>
    ClassBuilder& static_method(Extras extras = {}) {
        return set_member(detail::declared<Body>(), std::move(extras), "staticmethod");
    }
    template <auto Body>
    ClassBuilder& class_method(Extras extras = {}) {
        return set_member(detail::declared<Body>(), std::move(extras), "classmethod");
    }
    template <auto Getter>
    ClassBuilder& property(Extras extras = {}) {
        return set_property(detail::declared<Getter>(), std::move(extras), nullptr, {});
    }
    template <auto Getter, auto Setter>
    ClassBuilder& property(Extras getter_extras = {}, Extras setter_extras = {}) {
        static_assert(detail::BodyOf<decltype(Getter)>::def.name ==
                          detail::BodyOf<decltype(Setter)>::def.name,
                      "a property's setter is declared under the getter's name");
        return set_property(detail::declared<Getter>(), std::move(getter_extras),
                            &detail::declared<Setter>(), std::move(setter_extras));
    }

    py::handle module() const { return module_; }
    py::object build();

private:
    py::object declared(const FunctionDef& def, Extras extras);
    py::object qualname_of(const FunctionDef& def) const;
    ClassBuilder& set_member(const FunctionDef& def, Extras extras, const char* decorator);
    ClassBuilder& set_property(const FunctionDef& getter, Extras getter_extras,
                               const FunctionDef* setter, Extras setter_extras);

    py::object module_;
    py::str name_;
    py::tuple bases_;
    py::object metaclass_;
    py::object namespace_;
    py::object annotations_;
};

// class Name(base): pass, with an optional docstring.
py::object make_exception(py::handle module, const char* name, py::handle base = PyExc_Exception);

// ---------------------------------------------------------------- generators and coroutines

// The promise behind a C++ generator or coroutine body. Inside a body:
//   py::object sent = co_yield value;     generator: hands `value` out
//   py::object result = co_await awaitable;  coroutine: awaits a Python awaitable
//   co_return value;                      the StopIteration value
// An exception thrown in at a suspension point surfaces there as
// py::error_already_set.
//
// The garbage collector sees what the generator or coroutine object holds:
// the call's arguments, its slots (Args::keep) and the value or iterator at
// the suspension point, never the body's C++ locals. So a body reads its
// arguments as handles (args["name"]) and keeps whatever it owns across a
// co_yield or co_await in a slot; an owning local there would hide a
// reference from the collector, and a cycle through it would never be freed.
// Owning locals include Python iterators (a range-for over a Python object)
// and the temporaries of the co_await expression itself: loop by index, and
// build the awaitable in a helper that returns it.
struct Frame {
    struct promise_type;
    using handle_type = std::coroutine_handle<promise_type>;

    struct promise_type {
        py::object yielded;           // value handed out at the last suspension
        py::object sent;              // value sent in on resumption
        py::object result;            // co_return value
        py::object delegate;          // iterator of the awaitable being awaited
        bool thrown = false;          // resumed with a Python error set
        std::exception_ptr failure;   // exception that left the body

        Frame get_return_object() { return Frame{handle_type::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        // The forced unwind of a thread that the exit ends is no C++
        // exception to keep (there is none to point to): it goes on
        // through the resumer.
        void unhandled_exception() {
            failure = std::current_exception();
            // Called inside the body's handler, so there is one to rethrow.
            // cppcheck-suppress rethrowNoCurrentException
            if (!failure) throw;
        }
        void return_value(py::object value) { result = std::move(value); }

        struct Resume {
            promise_type* promise;
            bool await_ready() const noexcept { return false; }
            void await_suspend(handle_type) const noexcept {}
            py::object await_resume() const;
        };
        Resume yield_value(py::object value);
        Resume await_transform(py::object awaitable);
        Resume await_transform(py::handle awaitable) {
            return await_transform(py::reinterpret_borrow<py::object>(awaitable));
        }
    };

    Frame(Frame&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    Frame(const Frame&) = delete;
    ~Frame();
    handle_type release() { return std::exchange(handle, {}); }

    handle_type handle;

private:
    explicit Frame(handle_type h) : handle(h) {}
};

template <auto Body>
Frame detail::run_frame(Call& call) {
    return Body(Args<BodyOf<decltype(Body)>::def>(call));
}

// ---------------------------------------------------------------- modules

// Per-module state: the native types every module needs. A module whose
// behaviour keeps native state of its own derives from it.
struct ModuleState {
    PyObject* function_type = nullptr;
    PyObject* generator_type = nullptr;
    PyObject* coroutine_type = nullptr;
    PyObject* coroutine_wrapper_type = nullptr;
    virtual ~ModuleState() = default;
    virtual int traverse(visitproc, void*) { return 0; }
    virtual void clear() {}
};

ModuleState& state_of(PyObject* module);

template <class State>
State& state(PyObject* module) {
    return static_cast<State&>(state_of(module));
}

using ModuleBody = void (*)(py::module_& module);
using StateFactory = ModuleState* (*)();

// The exec step: makes the toolkit's types, completes the standard module
// attributes, then runs `body`.
int exec_module(PyObject* module, ModuleBody body, StateFactory make_state) noexcept;
// Fills a multi-phase definition with one exec step. Its name is the full
// dotted one the import system hands over while it loads the module (from
// inside a package), otherwise `name`; `storage` keeps that text.
PyObject* define_module(PyModuleDef* def, PyModuleDef_Slot* slots, std::string& storage,
                        const char* name, int (*exec)(PyObject*));

template <class State>
ModuleState* new_state() {
    return new State();
}

}  // namespace qx

// The module's one exported symbol.
#define QX_MODULE_WITH_STATE(name, body, make_state)                                  \
    extern "C" PyMODINIT_FUNC PyInit_##name() {                                       \
        static PyModuleDef def;                                                       \
        static PyModuleDef_Slot slots[2];                                             \
        static std::string full_name;                                                 \
        return qx::define_module(&def, slots, full_name, #name, [](PyObject* m) noexcept { \
            return qx::exec_module(m, body, make_state);                              \
        });                                                                           \
    }
#define QX_MODULE(name, body) QX_MODULE_WITH_STATE(name, body, nullptr)

namespace qx {
// A docstring laid out as an indented block: a line break, each line indented
// by `indent` blanks and ended by a line break (empty lines stay empty), then
// the indentation alone.
py::str indented_doc(int indent, std::initializer_list<const char*> lines);
}  // namespace qx
