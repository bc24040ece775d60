// Small C-API helpers every module shares: ownership of what the C API
// returns, interned names, truth and comparison, unpacking and calling as the
// interpreter does them (with its messages), imports, and the two scopes that
// a "finally" and a saved exception need.
//
// Module code owns Python objects only through py::object and holds borrowed
// ones through py::handle; the raw C API stays in here and in the toolkit.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>

// ---------------------------------------------------------------- references at exit
//
// A daemon thread that wakes while the interpreter finalizes is ended where
// it waits for the GIL, and its unwinding runs our C++ frames without the
// GIL. Every reference our code drops (pybind11's objects included: this is
// its one include) goes through drop_reference, which leaves the reference
// be when this thread may not touch Python any more; the process is ending.
namespace qx {
namespace detail {
// Set once the interpreter runs its exit functions, before any thread can
// be ended; until then dropping costs one load more.
inline std::atomic<bool> exiting{false};
bool may_touch_python_at_exit() noexcept;
}  // namespace detail

// False in a thread that the interpreter's exit is ending: the clean-up of
// a frame or a destructor must then run no Python code.
inline bool may_touch_python() noexcept {
    return !detail::exiting.load(std::memory_order_relaxed) ||
           detail::may_touch_python_at_exit();
}

namespace detail {
inline void drop_reference(PyObject* op) noexcept {
    if (!may_touch_python()) [[unlikely]]
        return;
    Py_DECREF(op);
}
inline void drop_reference_or_null(PyObject* op) noexcept {
    if (op != nullptr) drop_reference(op);
}
}  // namespace detail
}  // namespace qx

namespace qx::detail {
// pybind11 takes the GIL back in destructors (a dropped error's deleter). A
// thread that the exit ends would be ended there, and an unwind cannot
// leave a destructor: that thread waits for the process's end instead.
void acquire_thread(PyThreadState* state);
}  // namespace qx::detail

#undef Py_DECREF
#undef Py_XDECREF
#define Py_DECREF(op) ::qx::detail::drop_reference(_PyObject_CAST(op))
#define Py_XDECREF(op) ::qx::detail::drop_reference_or_null(_PyObject_CAST(op))
#define PyEval_AcquireThread(state) ::qx::detail::acquire_thread(state)

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace py = pybind11;

namespace qx {

// ---------------------------------------------------------------- ownership

// Owns a new reference that the C API returned; a null result raises the
// error the call set.
inline py::object take(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// Raises the error set by a C API call that answered a negative status.
inline void check(int status) {
    if (status < 0) throw py::error_already_set();
}

// ---------------------------------------------------------------- interned names

// A string literal usable as a template argument.
template <std::size_t N>
struct Literal {
    char text[N];
    consteval Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

namespace detail {
PyObject* intern(const char* text);  // raises when the string cannot be made
}

// The interned str `S`, made once for the process on first use and kept for
// its life; a failed attempt raises and is tried again on the next use.
template <Literal S>
py::handle name() {
    static PyObject* const interned = detail::intern(S.text);
    return interned;
}

namespace literals {
// "text"_name: name<"text">().
template <Literal S>
py::handle operator""_name() {
    return name<S>();
}
}  // namespace literals

// ---------------------------------------------------------------- attributes and calls

inline py::object getattr(py::handle object, py::handle name) {
    return take(PyObject_GetAttr(object.ptr(), name.ptr()));
}

inline void setattr(py::handle object, py::handle name, py::handle value) {
    check(PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()));
}

namespace detail {
// The few arguments the call helpers take at once.
constexpr std::size_t max_call_args = 7;
inline void check_call_args(std::size_t count) {
    if (count > max_call_args) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for a toolkit call");
        throw py::error_already_set();
    }
}
}  // namespace detail

// object.name(*args), without a bound method in between.
inline py::object call_method(py::handle object, py::handle name,
                              std::initializer_list<py::handle> args = {}) {
    detail::check_call_args(args.size());
    PyObject* stack[detail::max_call_args + 1] = {};
    std::size_t n = 0;
    stack[n++] = object.ptr();
    for (py::handle arg : args) stack[n++] = arg.ptr();
    return take(PyObject_VectorcallMethod(name.ptr(), stack,
                                          n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*args)
inline py::object call(py::handle callable, std::initializer_list<py::handle> args = {}) {
    detail::check_call_args(args.size());
    PyObject* stack[detail::max_call_args + 1] = {};
    std::size_t n = 0;
    for (py::handle arg : args) stack[n++] = arg.ptr();
    return take(PyObject_Vectorcall(callable.ptr(), stack, n, nullptr));
}

// The next item of `iterator`, or a null object once it is exhausted; its
// errors raise.
inline py::object next(py::handle iterator) {
    PyObject* item = PyIter_Next(iterator.ptr());
    if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
}

// callable(keyword=value)
py::object call_with_keyword(py::handle callable, py::handle keyword, py::handle value);

// func(*args, **kwargs) with the interpreter's checks and TypeErrors;
// `kwargs` may be a null handle.
py::object call_unpacked(py::handle func, py::handle args, py::handle kwargs = {});

// ---------------------------------------------------------------- truth and comparison

inline bool truth(py::handle value) {
    // The answers PyObject_IsTrue gives first, without the call.
    if (value.ptr() == Py_True) return true;
    if (value.ptr() == Py_False || value.ptr() == Py_None) return false;
    int result = PyObject_IsTrue(value.ptr());
    check(result);
    return result != 0;
}

// left <op> right as a truth value (Py_EQ, Py_LT, ...), identity first for
// == and != as the interpreter's containers test it.
inline bool compare(py::handle left, py::handle right, int op) {
    int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), op);
    check(result);
    return result != 0;
}

// The truth of `left <op> right` as an `if` takes it: the comparison's
// result, then its truth, with no identity shortcut.
inline bool condition(py::handle left, py::handle right, int op) {
    return truth(take(PyObject_RichCompare(left.ptr(), right.ptr(), op)));
}

// left == right, identity first.
inline bool equal(py::handle left, py::handle right) { return compare(left, right, Py_EQ); }

inline bool is_instance(py::handle value, py::handle cls) {
    int result = PyObject_IsInstance(value.ptr(), cls.ptr());
    check(result);
    return result != 0;
}

// The exception an error carries, with its traceback, as `except E as e`
// binds it.
inline py::object caught(const py::error_already_set& error) {
    py::object value = error.value();
    if (error.trace()) PyException_SetTraceback(value.ptr(), error.trace().ptr());
    return value;
}

// Raises `exception` again, the very object with its traceback, as a bare
// `raise` in its handler does.
[[noreturn]] void raise_again(py::handle exception);

// ---------------------------------------------------------------- unpacking

namespace detail {
void unpack_into(py::handle iterable, py::object* items, std::size_t count);
}

// `a, b, c = iterable` with the interpreter's ValueError and TypeError texts.
template <std::size_t N>
std::array<py::object, N> unpack(py::handle iterable) {
    std::array<py::object, N> items;
    detail::unpack_into(iterable, items.data(), N);
    return items;
}

// ---------------------------------------------------------------- imports

py::object builtin(const char* name);   // builtins.<name>, NameError if missing
py::object import(const char* module);  // import module
// `from module import name`: a missing name raises the ImportError that the
// statement raises, with the same text, name and path.
py::object import_from(py::handle module, const char* name);

// ---------------------------------------------------------------- threads ended at exit

// The forced unwinding of a thread that the interpreter's exit ends must
// run no clean-up that touches Python, and must not be caught, not even to
// be rethrown: caught inside a handler of another exception, it ends the
// process. So clean-up handlers catch std::exception, which it is not.

// Runs `wait`, which touches no Python and throws nothing, with the GIL
// released. The exit may end the thread where it takes the GIL back: here,
// in a plain frame, where the unwinding may pass (not in a destructor).
template <class Wait>
void without_gil(Wait&& wait) {
    static_assert(noexcept(wait()), "what runs without the GIL throws nothing");
    PyThreadState* saved = PyEval_SaveThread();
    wait();
    PyEval_RestoreThread(saved);
}

// ---------------------------------------------------------------- scopes

// Saves the exception being raised, if any, for the life of the scope and
// raises it again at its end, so the Python code run meanwhile (a lookup, a
// decref) starts with no error set. `discard_saved` drops it instead.
class ErrorScope {
public:
    ErrorScope() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    ~ErrorScope() {
        // Whatever the scope raised gives way to the saved error; a thread
        // that the exit ends leaves it be.
        if (type_ != nullptr && may_touch_python()) PyErr_Restore(type_, value_, traceback_);
    }
    bool saved() const noexcept { return type_ != nullptr; }
    // The saved exception, normalised; null when none was saved.
    PyObject* value() noexcept {
        if (type_ == nullptr) return nullptr;
        PyErr_NormalizeException(&type_, &value_, &traceback_);
        if (traceback_ != nullptr) PyException_SetTraceback(value_, traceback_);
        return value_;
    }
    void discard_saved() noexcept {
        Py_CLEAR(type_);
        Py_CLEAR(value_);
        Py_CLEAR(traceback_);
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

namespace detail {
// Gives `later` the Python error carried by `first` as its __context__.
void set_context(py::error_already_set& later, const std::exception_ptr& first) noexcept;

// Called inside a handler: runs `step`, then lets the handled exception go
// on, or step's own error with the handled one as its __context__.
template <class Step>
[[noreturn]] void finish_failed(Step& step) {
    std::exception_ptr first = std::current_exception();
    try {
        step();
    } catch (py::error_already_set& later) {
        set_context(later, first);
        throw;
    }
    std::rethrow_exception(first);
}
}  // namespace detail

// try: body() finally: step(). When both raise, step's error goes on with
// the body's as its __context__, as the statement does it. The forced unwind
// of a thread that the exit ends is not caught: step would run Python code
// without the GIL, and a catch of it inside another handler ends the process.
template <class Body, class Step>
auto finally(Body&& body, Step&& step) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (std::exception&) {
            detail::finish_failed(step);
        }
        step();
    } else {
        Result result;
        try {
            result = body();
        } catch (std::exception&) {
            detail::finish_failed(step);
        }
        step();
        return result;
    }
}

}  // namespace qx
