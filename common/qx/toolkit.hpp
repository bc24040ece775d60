// The toolkit every extension module of the package is built on.
//
// A module body written with it reads like the Python module it stands for:
// functions are native objects that Python's introspection treats as
// functions, classes and enums are made by their metaclasses from a namespace
// filled in definition order, and generator or coroutine bodies are C++20
// coroutines that `co_yield` and `co_await`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <coroutine>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace py = pybind11;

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
// must pass on untouched.
template <class Result, class F>
Result guarded(Result failure, F&& body) {
    try {
        return body();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        set_python_error_from_current_exception();
        return failure;
    }
}

// print(*values) through the built-in print, looked up at call time.
void print(py::handle value);
// str(value) as a UTF-8 C++ string.
std::string str(py::handle value);

// ---------------------------------------------------------------- objects

py::object builtin(const char* name);                     // builtins.<name>
py::object import(const char* module);                    // import module
py::object subscript(py::handle base, py::handle item);   // base[item]
py::object subscript(py::handle base, std::initializer_list<py::handle> items);
py::object union_of(py::handle left, py::handle right);   // left | right
py::object ellipsis();
// `items[0], ..., items[count - 1] = value`, with the interpreter's errors.
void unpack(py::handle value, py::object* items, int count);

// An ordered annotations dict: {"name": annotation, ...}.
py::dict annotations(std::initializer_list<std::pair<const char*, py::handle>> items);

// ---------------------------------------------------------------- functions

enum class ParamKind { positional_or_keyword, var_positional, keyword_only, var_keyword };

struct Param {
    const char* name;
    ParamKind kind = ParamKind::positional_or_keyword;
};

class Call;
struct Frame;

// A plain body returns the function's result; a generator or coroutine body
// is a C++20 coroutine returning Frame.
using Body = py::object (*)(Call&);
using CoBody = Frame (*)(Call);

enum class Flavor { plain, generator, coroutine };

// The static description of a function: what a `def` statement's code object
// knows. It lives as long as the program (define it `static`).
struct FunctionDef {
    const char* name;
    const char* qualname;
    std::vector<Param> params;
    Body body = nullptr;
    CoBody cobody = nullptr;
    Flavor flavor = Flavor::plain;
};

// What a `def` statement evaluates when it runs.
struct FunctionInit {
    py::object doc = py::none();
    py::object defaults = py::none();     // tuple or None
    py::object kwdefaults = py::none();   // dict or None
    py::object annotations = py::none();  // dict; None means a new empty dict
    py::object closure = py::none();      // anything the body reads through Call::closure
};

// A call's bound arguments and its function's context.
class Call {
public:
    // The bound argument of parameter `index`, in declaration order;
    // *args comes as a tuple, **kwargs as a dict.
    py::handle operator[](size_t index) const { return args_[index]; }
    py::object arg(size_t index) const { return py::reinterpret_borrow<py::object>(args_[index]); }
    size_t size() const { return args_.size(); }

    py::handle function() const { return function_; }
    // The module namespace the function was defined in.
    py::dict globals() const;
    // Module global `name` looked up now (then builtins); NameError if missing.
    py::object global(const char* name) const;
    py::object closure() const;
    PyObject* module() const;  // the defining module object (borrowed)

    // Internal.
    Call(PyObject* function, std::vector<py::object> args)
        : function_(function), args_(std::move(args)) {}
    Call(const Call&) = default;
    Call(Call&&) = default;

private:
    PyObject* function_;  // borrowed: the function outlives its call
    std::vector<py::object> args_;
    friend struct Frame;
};

// A new function object of the module. `module` is the defining module (for
// __module__, __globals__ and the native types kept in its state).
py::object make_function(py::handle module, const FunctionDef& def, FunctionInit init = {});

// A local function defined while another one runs (a nested `def`): same
// module as the running call.
py::object make_local_function(const Call& enclosing, const FunctionDef& def,
                               FunctionInit init = {});

// ---------------------------------------------------------------- classes

// Builds a namespace in definition order and hands it to a metaclass.
// With the default metaclass `type` this is `class Name(bases): ...`; pass the
// enum metaclass for an enum (its __prepare__ makes the namespace).
class ClassBuilder {
public:
    ClassBuilder(py::handle module, const char* name, py::tuple bases = py::tuple(),
                 py::object metaclass = py::object());

    ClassBuilder& set(const char* key, py::handle value);
    // The empty `__annotations__` a class body with annotations starts with,
    // placed now (right after __qualname__ when called first).
    ClassBuilder& setup_annotations();
    // `key: annotation = value` in a class body.
    ClassBuilder& annotated(const char* key, py::handle annotation, py::handle value);
    // `key: annotation` without a value.
    ClassBuilder& annotation(const char* key, py::handle annotation);

    ClassBuilder& method(const FunctionDef& def, FunctionInit init = {});
    ClassBuilder& static_method(const FunctionDef& def, FunctionInit init = {});
    ClassBuilder& class_method(const FunctionDef& def, FunctionInit init = {});
    // A property under `getter.name`; `setter` may be null.
    ClassBuilder& property(const FunctionDef& getter, FunctionInit getter_init,
                           const FunctionDef* setter = nullptr, FunctionInit setter_init = {});

    py::handle module() const { return module_; }
    py::object build();

private:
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
// The garbage collector sees a suspended body's arguments (the Call) and the
// value or iterator at its suspension point, not its C++ locals: keep
// arguments that may lead back to the generator as handles into the Call
// (c[i]) rather than owning copies, or a cycle through them stays.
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
        const Call* call = nullptr;   // the body's own copy of its arguments

        promise_type() = default;
        // Handed the body's parameters: keeps sight of the arguments so the
        // garbage collector can see what a suspended body holds.
        explicit promise_type(const Call& arguments) : call(&arguments) {}

        Frame get_return_object() { return Frame{handle_type::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void unhandled_exception() noexcept { failure = std::current_exception(); }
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
// Fills a multi-phase definition with one exec step.
PyObject* define_module(PyModuleDef* def, PyModuleDef_Slot* slots, const char* name,
                        int (*exec)(PyObject*));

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
        return qx::define_module(&def, slots, #name, [](PyObject* m) noexcept {       \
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
