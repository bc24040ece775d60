// Generators and coroutines whose bodies are C++20 coroutines.
//
// One object type drives the C++ frame for both flavours: `co_yield` hands a
// value out of send(); `co_await` delegates send()/throw() to the awaitable's
// iterator until it returns, as `yield from` does. Exceptions thrown in reach
// the body at its suspension point as py::error_already_set.
#include "internal.hpp"

#include <structmember.h>

#include <cstring>

namespace qx {

Frame::~Frame() {
    if (handle) handle.destroy();
}

py::object Frame::promise_type::Resume::await_resume() const {
    if (promise->thrown) {
        promise->thrown = false;
        throw py::error_already_set();
    }
    return std::move(promise->sent);
}

Frame::promise_type::Resume Frame::promise_type::yield_value(py::object value) {
    yielded = std::move(value);
    return Resume{this};
}

Frame::promise_type::Resume Frame::promise_type::await_transform(py::object awaitable) {
    PyObject* o = awaitable.ptr();
    PyObject* iterator = nullptr;
    // A coroutine, or a generator marked as one (types.coroutine), is its own
    // iterator, as for `await`.
    bool generator_coroutine = PyGen_CheckExact(o) && interpreter::is_iterable_coroutine(o);
    if (PyCoro_CheckExact(o) || generator_coroutine) {
        iterator = Py_NewRef(o);
    } else {
        PyTypeObject* type = Py_TYPE(o);
        unaryfunc getter = type->tp_as_async != nullptr ? type->tp_as_async->am_await : nullptr;
        if (getter == nullptr) {
            PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression",
                         type->tp_name);
            throw py::error_already_set();
        }
        iterator = getter(o);
        if (iterator == nullptr) throw py::error_already_set();
        if (!PyIter_Check(iterator) || PyCoro_CheckExact(iterator)) {
            PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'",
                         Py_TYPE(iterator)->tp_name);
            Py_DECREF(iterator);
            throw py::error_already_set();
        }
    }
    delegate = py::reinterpret_steal<py::object>(iterator);
    // The parameter may outlive the suspension; only the delegate, which the
    // collector sees, keeps the awaitable.
    awaitable = py::object();
    return Resume{this};
}

namespace detail {
namespace {

struct FrameObject {
    PyObject_HEAD
    Frame::handle_type handle;
    Call* call;  // the arguments and slots the body reads; owned
    PyObject* function;
    PyObject* name;
    PyObject* qualname;
    PyObject* weakreflist;
    bool started;
    bool running;
    bool finished;
    bool coroutine;
};

FrameObject* as_frame(PyObject* self) { return reinterpret_cast<FrameObject*>(self); }

const char* kind_of(FrameObject* g) { return g->coroutine ? "coroutine" : "generator"; }

// The body is done with: it goes, and so does everything it held, as a
// finished Python generator drops its frame.
void finish(FrameObject* g) {
    g->finished = true;
    // An error on its way out waits while the references go.
    ErrorScope pending;
    if (g->handle) {
        g->handle.destroy();
        g->handle = {};
    }
    if (g->call != nullptr) g->call->clear();
}

// Resumes the C++ body until it yields, awaits something that yields, or ends.
PySendResult resume_body(FrameObject* g, PyObject** result) {
    Frame::promise_type& p = g->handle.promise();
    g->handle.resume();
    if (!g->handle.done()) {
        if (p.delegate) return PYGEN_NEXT;  // caller starts the new delegate
        *result = p.yielded ? p.yielded.release().ptr() : Py_NewRef(Py_None);
        return PYGEN_NEXT;
    }
    std::exception_ptr failure = std::move(p.failure);
    py::object value = std::move(p.result);
    finish(g);
    if (!failure) {
        *result = value ? value.release().ptr() : Py_NewRef(Py_None);
        return PYGEN_RETURN;
    }
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        set_python_error_from_current_exception();
    }
    // As in a Python generator: StopIteration must not leak out.
    if (PyErr_ExceptionMatches(PyExc_StopIteration))
        interpreter::set_error_from_current(
            PyExc_RuntimeError, (std::string(kind_of(g)) + " raised StopIteration").c_str());
    add_traceback_entry(g->function);
    return PYGEN_ERROR;
}

// GeneratorExit thrown in while the body awaits: the delegate is closed and
// the GeneratorExit goes on into the body, or close()'s own error does.
void close_delegate(Frame::promise_type& p) {
    ErrorScope generator_exit;
    PyObject* close = PyObject_GetAttrString(p.delegate.ptr(), "close");
    if (close == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* closed = PyObject_CallNoArgs(close);
    Py_DECREF(close);
    if (closed == nullptr)
        generator_exit.discard_saved();
    else
        Py_DECREF(closed);
}

// The error being raised thrown into the delegate through its throw(). NEXT
// hands out the delegate's next value, RETURN its return value; ERROR leaves
// the error for the body set.
PySendResult throw_into_delegate(Frame::promise_type& p, PyObject** result) {
    if (PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        close_delegate(p);
        return PYGEN_ERROR;
    }
    py::object thrower, exception;
    {
        // Taken first: no lookup may run with an error set.
        ErrorScope thrown;
        PyObject* found = PyObject_GetAttrString(p.delegate.ptr(), "throw");
        if (found == nullptr) {
            // No throw(): raised in the body itself.
            PyErr_Clear();
            return PYGEN_ERROR;
        }
        thrower = py::reinterpret_steal<py::object>(found);
        exception = py::reinterpret_borrow<py::object>(thrown.value());
        thrown.discard_saved();
    }
    *result = PyObject_CallOneArg(thrower.ptr(), exception.ptr());
    if (*result != nullptr) return PYGEN_NEXT;
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return PYGEN_ERROR;
    interpreter::fetch_stop_iteration_value(result);
    return PYGEN_RETURN;
}

// One step of the awaited iterator, as `yield from` takes it: NEXT when it
// suspends with *result; otherwise it is done, and what it returned or
// raised waits for the body.
PySendResult step_delegate(Frame::promise_type& p, PyObject* incoming, bool throwing,
                           PyObject** result) {
    PyObject* inner = nullptr;
    PySendResult status = throwing ? throw_into_delegate(p, &inner)
                                   : PyIter_Send(p.delegate.ptr(), incoming, &inner);
    if (status == PYGEN_NEXT) {
        *result = inner;
        return status;
    }
    {
        // Dropping the delegate may run Python code: not with the error for
        // the body pending.
        ErrorScope pending;
        p.delegate = py::object();
    }
    if (status == PYGEN_RETURN)
        p.sent = py::reinterpret_steal<py::object>(inner);
    else
        p.thrown = true;  // the error stays set for await_resume
    return status;
}

// What refuses a step before the body runs; true with `status` when refused.
bool refused(FrameObject* g, PyObject* value, bool throwing, PyObject** result,
             PySendResult& status) {
    status = PYGEN_ERROR;
    if (g->running) {
        PyErr_Format(PyExc_ValueError, "%s already executing", kind_of(g));
        return true;
    }
    if (g->finished) {
        if (g->coroutine) {
            // Also for throw(): the thrown error gives way, as in CPython.
            PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
            return true;
        }
        if (throwing) return true;  // the thrown error propagates
        *result = Py_NewRef(Py_None);
        status = PYGEN_RETURN;
        return true;
    }
    if (g->started) return false;
    if (throwing) {
        finish(g);
        return true;
    }
    if (value != Py_None) {
        PyErr_Format(PyExc_TypeError, "can't send non-None value to a just-started %s",
                     kind_of(g));
        return true;
    }
    return false;
}

// One step of the frame: `value` sent in, or the currently set error thrown in
// when `throwing`.
PySendResult step(FrameObject* g, PyObject* value, bool throwing, PyObject** result) {
    *result = nullptr;
    PySendResult status;
    if (refused(g, value, throwing, result, status)) return status;
    g->started = true;
    g->running = true;
    Frame::promise_type& p = g->handle.promise();
    PyObject* incoming = value;
    for (;;) {
        if (p.delegate) {
            if (step_delegate(p, incoming, throwing, result) == PYGEN_NEXT) {
                status = PYGEN_NEXT;
                break;
            }
        } else if (throwing) {
            p.thrown = true;
        } else {
            p.sent = py::reinterpret_borrow<py::object>(incoming);
        }
        throwing = false;
        status = resume_body(g, result);
        if (status != PYGEN_NEXT || *result != nullptr) break;
        // The body started awaiting something new: start it with None.
        incoming = Py_None;
    }
    g->running = false;
    return status;
}

PyObject* send_result(PySendResult status, PyObject* result) {
    if (status == PYGEN_RETURN) {
        if (result == Py_None)
            PyErr_SetNone(PyExc_StopIteration);
        else
            interpreter::set_stop_iteration_value(result);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject* frame_send(PyObject* self, PyObject* value) {
    PyObject* result;
    PySendResult status = step(as_frame(self), value, false, &result);
    return send_result(status, result);
}

PySendResult frame_am_send(PyObject* self, PyObject* value, PyObject** result) {
    return step(as_frame(self), value, false, result);
}

PyObject* frame_iternext(PyObject* self) {
    PyObject* result;
    PySendResult status = step(as_frame(self), Py_None, false, &result);
    if (status == PYGEN_RETURN) {
        if (result != Py_None) interpreter::set_stop_iteration_value(result);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// throw(value) or the deprecated throw(type[, value[, traceback]]).
PyObject* frame_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
    PyObject* type = args[0];
    PyObject* value = nargs > 1 ? args[1] : nullptr;
    PyObject* tb = nargs > 2 ? args[2] : nullptr;
    if (tb == Py_None) tb = nullptr;
    if (tb != nullptr && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    if (PyExceptionClass_Check(type)) {
        PyObject *t = Py_NewRef(type), *v = Py_XNewRef(value), *b = Py_XNewRef(tb);
        PyErr_NormalizeException(&t, &v, &b);
        PyErr_Restore(t, v, b);
    } else if (PyExceptionInstance_Check(type)) {
        if (value != nullptr && value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        PyObject* exc = type;
        PyObject* own_tb = tb != nullptr ? Py_NewRef(tb) : PyException_GetTraceback(exc);
        PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), Py_NewRef(exc),
                      own_tb);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    PyObject* result;
    PySendResult status = step(as_frame(self), nullptr, true, &result);
    return send_result(status, result);
}

PyObject* frame_close(PyObject* self, PyObject*) {
    FrameObject* g = as_frame(self);
    if (g->finished || !g->started) {
        finish(g);
        Py_RETURN_NONE;
    }
    PyErr_SetNone(PyExc_GeneratorExit);
    PyObject* result;
    PySendResult status = step(g, nullptr, true, &result);
    if (status == PYGEN_NEXT) {
        Py_DECREF(result);
        PyErr_Format(PyExc_RuntimeError, "%s ignored GeneratorExit", kind_of(g));
        return nullptr;
    }
    if (status == PYGEN_RETURN) {
        Py_DECREF(result);
        Py_RETURN_NONE;
    }
    if (PyErr_ExceptionMatches(PyExc_StopIteration) ||
        PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

void frame_finalize(PyObject* self) {
    FrameObject* g = as_frame(self);
    if (g->finished) return;
    if (!g->started && !g->coroutine) return;
    ErrorScope pending;
    if (!g->started) {
        // As for a Python coroutine that nobody awaited.
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%U' was never awaited",
                             g->qualname) < 0)
            PyErr_WriteUnraisable(self);
    } else {
        PyObject* r = frame_close(self, nullptr);
        if (r == nullptr)
            PyErr_WriteUnraisable(self);
        else
            Py_DECREF(r);
    }
}

int frame_traverse(PyObject* self, visitproc visit, void* arg) {
    FrameObject* g = as_frame(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(g->function);
    // The arguments and slots of the call, and what the suspended body holds
    // through its promise: an awaited future whose callbacks lead back to the
    // task driving us is a common cycle.
    if (g->call != nullptr) {
        int visited = g->call->traverse(visit, arg);
        if (visited != 0) return visited;
    }
    if (g->handle) {
        Frame::promise_type& p = g->handle.promise();
        Py_VISIT(p.yielded.ptr());
        Py_VISIT(p.sent.ptr());
        Py_VISIT(p.result.ptr());
        Py_VISIT(p.delegate.ptr());
    }
    return 0;
}

int frame_clear(PyObject* self) {
    FrameObject* g = as_frame(self);
    // An unreachable frame that its finalizer could not close: drop the
    // body with everything it holds, or the cycle would never break. The
    // function stays for gi_code; it leads to no cycle of its own.
    if (!g->running) finish(g);
    return 0;
}

void frame_dealloc(PyObject* self) {
    FrameObject* g = as_frame(self);
    PyTypeObject* type = Py_TYPE(self);
    // As CPython's generators do: weak references go first, and the object
    // stays tracked while the finalizer may resurrect it.
    PyObject_GC_UnTrack(self);
    if (g->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    PyObject_GC_Track(self);
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
    PyObject_GC_UnTrack(self);
    if (g->handle) g->handle.destroy();
    delete g->call;
    Py_CLEAR(g->function);
    Py_CLEAR(g->name);
    Py_CLEAR(g->qualname);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* frame_repr(PyObject* self) {
    FrameObject* g = as_frame(self);
    return PyUnicode_FromFormat("<%s object %U at %p>", kind_of(g), g->qualname, self);
}

PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_frame(self)->running); }
PyObject* get_code(PyObject* self, void*) {
    return PyObject_GetAttrString(as_frame(self)->function, "__code__");
}
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_suspended(PyObject* self, void*) {
    FrameObject* g = as_frame(self);
    return PyBool_FromLong(g->started && !g->finished && !g->running);
}
PyObject* get_await(PyObject* self, void*) {
    FrameObject* g = as_frame(self);
    if (g->handle && g->handle.promise().delegate)
        return g->handle.promise().delegate.inc_ref().ptr();
    Py_RETURN_NONE;
}

PyObject* coroutine_await(PyObject* self);

PyMethodDef frame_methods[] = {
    {"send", frame_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(frame_throw)),
     METH_FASTCALL, nullptr},
    {"close", frame_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef frame_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FrameObject, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// __name__ and __qualname__ stay strings: repr() formats them.
template <PyObject* FrameObject::*Field>
PyObject* get_text(PyObject* self, void*) {
    return Py_NewRef(as_frame(self)->*Field);
}

template <PyObject* FrameObject::*Field>
int set_text(PyObject* self, PyObject* value, void*) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object",
                     Field == &FrameObject::name ? "__name__" : "__qualname__");
        return -1;
    }
    Py_SETREF(as_frame(self)->*Field, Py_NewRef(value));
    return 0;
}

PyGetSetDef generator_getset[] = {
    {"__name__", get_text<&FrameObject::name>, set_text<&FrameObject::name>, nullptr, nullptr},
    {"__qualname__", get_text<&FrameObject::qualname>, set_text<&FrameObject::qualname>, nullptr,
     nullptr},
    {"gi_running", get_running, nullptr, nullptr, nullptr},
    {"gi_code", get_code, nullptr, nullptr, nullptr},
    {"gi_frame", get_none, nullptr, nullptr, nullptr},
    {"gi_yieldfrom", get_await, nullptr, nullptr, nullptr},
    {"gi_suspended", get_suspended, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef coroutine_getset[] = {
    {"__name__", get_text<&FrameObject::name>, set_text<&FrameObject::name>, nullptr, nullptr},
    {"__qualname__", get_text<&FrameObject::qualname>, set_text<&FrameObject::qualname>, nullptr,
     nullptr},
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"cr_code", get_code, nullptr, nullptr, nullptr},
    {"cr_frame", get_none, nullptr, nullptr, nullptr},
    {"cr_await", get_await, nullptr, nullptr, nullptr},
    {"cr_suspended", get_suspended, nullptr, nullptr, nullptr},
    {"cr_origin", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot generator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(frame_iternext)},
    {Py_am_send, reinterpret_cast<void*>(frame_am_send)},
    {Py_tp_methods, frame_methods},
    {Py_tp_members, frame_members},
    {Py_tp_getset, generator_getset},
    {Py_tp_repr, reinterpret_cast<void*>(frame_repr)},
    {Py_tp_finalize, reinterpret_cast<void*>(frame_finalize)},
    {Py_tp_traverse, reinterpret_cast<void*>(frame_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(frame_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(frame_dealloc)},
    {0, nullptr},
};

PyType_Slot coroutine_slots[] = {
    {Py_am_await, reinterpret_cast<void*>(coroutine_await)},
    {Py_am_send, reinterpret_cast<void*>(frame_am_send)},
    {Py_tp_methods, frame_methods},
    {Py_tp_members, frame_members},
    {Py_tp_getset, coroutine_getset},
    {Py_tp_repr, reinterpret_cast<void*>(frame_repr)},
    {Py_tp_finalize, reinterpret_cast<void*>(frame_finalize)},
    {Py_tp_traverse, reinterpret_cast<void*>(frame_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(frame_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(frame_dealloc)},
    {0, nullptr},
};

constexpr unsigned long frame_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                      Py_TPFLAGS_IMMUTABLETYPE |
                                      Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Spec generator_spec = {"qx_toolkit.generator", sizeof(FrameObject), 0, frame_flags,
                              generator_slots};
PyType_Spec coroutine_spec = {"qx_toolkit.coroutine", sizeof(FrameObject), 0, frame_flags,
                              coroutine_slots};

// ---- the iterator that coroutine.__await__() returns

struct WrapperObject {
    PyObject_HEAD
    PyObject* coroutine;
};

PyObject* wrapped(PyObject* self) { return reinterpret_cast<WrapperObject*>(self)->coroutine; }

PyObject* wrapper_iternext(PyObject* self) { return frame_iternext(wrapped(self)); }
PyObject* wrapper_send(PyObject* self, PyObject* value) { return frame_send(wrapped(self), value); }
PySendResult wrapper_am_send(PyObject* self, PyObject* value, PyObject** result) {
    return frame_am_send(wrapped(self), value, result);
}
PyObject* wrapper_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return frame_throw(wrapped(self), args, nargs);
}
PyObject* wrapper_close(PyObject* self, PyObject*) { return frame_close(wrapped(self), nullptr); }

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(wrapped(self));
    return 0;
}
int wrapper_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<WrapperObject*>(self)->coroutine);
    return 0;
}
void wrapper_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    wrapper_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef wrapper_methods[] = {
    {"send", wrapper_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(wrapper_throw)),
     METH_FASTCALL, nullptr},
    {"close", wrapper_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot wrapper_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(wrapper_iternext)},
    {Py_am_send, reinterpret_cast<void*>(wrapper_am_send)},
    {Py_tp_methods, wrapper_methods},
    {Py_tp_traverse, reinterpret_cast<void*>(wrapper_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(wrapper_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(wrapper_dealloc)},
    {0, nullptr},
};

PyType_Spec wrapper_spec = {"qx_toolkit.coroutine_wrapper", sizeof(WrapperObject), 0, frame_flags,
                            wrapper_slots};

PyObject* coroutine_await(PyObject* self) {
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(state_of(module).coroutine_wrapper_type);
    auto* w = PyObject_GC_New(WrapperObject, type);
    if (w == nullptr) return nullptr;
    w->coroutine = Py_NewRef(self);
    PyObject_GC_Track(w);
    return reinterpret_cast<PyObject*>(w);
}

}  // namespace

PyType_Spec* generator_type_spec() { return &generator_spec; }
PyType_Spec* coroutine_type_spec() { return &coroutine_spec; }
PyType_Spec* coroutine_wrapper_type_spec() { return &wrapper_spec; }

PyObject* new_frame_object(PyObject* function, std::vector<py::object> bound) {
    auto* f = reinterpret_cast<FunctionObject*>(function);
    ModuleState& st = state_of(f->module);
    bool coroutine = f->def->flavor == Flavor::coroutine;
    auto* type = reinterpret_cast<PyTypeObject*>(coroutine ? st.coroutine_type : st.generator_type);
    auto* g = PyObject_GC_New(FrameObject, type);
    if (g == nullptr) return nullptr;
    g->handle = {};
    g->call = nullptr;
    g->function = Py_NewRef(function);
    g->name = Py_NewRef(f->name);
    g->qualname = Py_NewRef(f->qualname);
    g->weakreflist = nullptr;
    g->started = g->running = false;
    g->finished = true;  // until the body exists, nothing is left to finalize
    g->coroutine = coroutine;
    py::object owner = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
    g->call = new Call(function, std::move(bound));
    g->handle = f->def->cobody(*g->call).release();
    g->finished = false;
    PyObject_GC_Track(g);
    return owner.release().ptr();
}

}  // namespace detail
}  // namespace qx
