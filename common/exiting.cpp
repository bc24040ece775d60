// The interpreter's exit as the toolkit sees it. Once its exit functions
// have run, the interpreter ends every other thread that waits for the GIL,
// and that thread unwinds through our frames without it; from then on each
// drop of a reference asks whether this thread may still touch Python.
#include "internal.hpp"

#include <chrono>
#include <thread>

namespace qx {
namespace detail {
namespace {

// The thread that runs the exit functions: it finalizes the interpreter too.
std::atomic<unsigned long> exiting_thread{0};

PyObject* note_exit(PyObject*, PyObject*) noexcept {
    exiting_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
    exiting.store(true, std::memory_order_release);
    Py_RETURN_NONE;
}

PyMethodDef note_exit_def{"_note_exit", note_exit, METH_NOARGS, nullptr};

}  // namespace

bool may_touch_python_at_exit() noexcept {
    if (PyThread_get_thread_ident() == exiting_thread.load(std::memory_order_relaxed))
        return true;
    // While finalizing (no longer initialized) only the exiting thread runs
    // Python; before that, whoever holds the GIL. A thread being ended holds
    // it at no point.
    return Py_IsInitialized() && PyGILState_Check();
}

void acquire_thread(PyThreadState* state) {
    if (exiting.load(std::memory_order_acquire) &&
        PyThread_get_thread_ident() != exiting_thread.load(std::memory_order_relaxed) &&
        !Py_IsInitialized())
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    (PyEval_AcquireThread)(state);
}

void watch_exit() {
    // Each shared object has its flag of its own, so each registers.
    static bool registered = false;
    if (registered) return;
    py::object callback = take(PyCFunction_New(&note_exit_def, nullptr));
    call_method(import("atexit"), name<"register">(), {callback});
    registered = true;
}

}  // namespace detail
}  // namespace qx
