// The shared C-API helpers that are more than one call.
#include "qx/capi.hpp"
#include "qx/interpreter.hpp"

namespace qx {

namespace detail {

// Wraps C-API sequences so that a failing step leaves as py::error_already_set. Unpacking, starred
// calls, builtin lookup and from-imports are carried out here as the matching Python statements do
// them, down to the error text. Where a C-API call would word an error differently, the cause is
// checked and the pending error replaced before the throw. The functions keep no state between
// calls.
PyObject* intern(const char* text) {
    PyObject* interned = PyUnicode_InternFromString(text);
    if (interned == nullptr) throw py::error_already_set();
    return interned;
}

// Makes `first` the __context__ of `later`. An exception_ptr can only be inspected by rethrowing
// it, so the work happens inside the handler.
void set_context(py::error_already_set& later, const std::exception_ptr& first) noexcept {
    try {
        std::rethrow_exception(first);
    } catch (py::error_already_set& error) {
        PyObject* exception = later.value().ptr();
        PyObject* context = error.value().ptr();
        // `later` may carry the very object that `first` does; linking it to itself would form a
        // cycle.
        if (context == nullptr || context == exception) return;
        // As the interpreter does: where `exception` already stands in the
        // context chain, the chain is cut there so that no cycle forms. A
        // chain that loops on itself (Floyd's walk) ends the search.
        PyObject* link = context;
        PyObject* slow = context;
        // `link` moves one exception each round, `slow` one every second round. With a chain A ->
        // B -> A that lacks `exception`, they stand at B and A, then A and B, then both at B, and
        // the walk stops.
        for (bool step = false;; step = !step) {
            PyObject* after = PyException_GetContext(link);  // new reference
            if (after == nullptr) break;
            Py_DECREF(after);  // the chain keeps it alive
            if (after == exception) {
                // With E as `exception` and a context chain C -> D -> E, this leaves C -> D, so
                // the link set below gives E -> C -> D.
                PyException_SetContext(link, nullptr);
                break;
            }
            link = after;
            if (step) {
                PyObject* next = PyException_GetContext(slow);
                Py_XDECREF(next);
                slow = next;
            }
            if (link == slow) break;
        }
        PyException_SetContext(exception, Py_NewRef(context));
    } catch (...) {
        // A C++ failure has no Python exception to chain.
    }
}

// Does what `a, b = iterable` does. `items` must point to `count` constructed objects, since they
// are assigned to; after a failure the leading ones may already hold new values.
void unpack_into(py::handle iterable, py::object* items, std::size_t count) {
    PyObject* v = iterable.ptr();
    // Subclasses may define their own __iter__, so only exact types are read directly. A wrong
    // length goes on to the iterator path, which words the error.
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) &&
        PySequence_Fast_GET_SIZE(v) == static_cast<Py_ssize_t>(count)) {
        PyObject** source = PySequence_Fast_ITEMS(v);
        for (std::size_t i = 0; i < count; ++i)
            items[i] = py::reinterpret_borrow<py::object>(source[i]);
        return;
    }
    PyObject* raw = PyObject_GetIter(v);
    if (raw == nullptr) {
        // Only a type that has no way to iterate gets the new message; a TypeError raised inside
        // an existing __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr &&
            !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(v)->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(raw);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(raw);
        if (item == nullptr) {
            // PyIter_Next returns null both at the end and on failure, and only a pending error
            // tells them apart. Two items for a count of 3 stop at i == 2: expected 3, got 2.
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zu, got %zu)", count, i);
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    // One item beyond `count` is enough to know there are too many, so an endless iterator is not
    // drained.
    PyObject* extra = PyIter_Next(raw);
    if (extra != nullptr) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
    }
    // Covers the ValueError just set as well as an error from the iterator while it was asked for
    // the extra item.
    if (PyErr_Occurred()) throw py::error_already_set();
}

}  // namespace detail

// PyErr_Restore steals all three references, hence the new ones; the traceback getter already
// returns a new one, or null if there is none. The traceback so far is kept.
void raise_again(py::handle exception) {
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr()))),
                  Py_NewRef(exception.ptr()), PyException_GetTraceback(exception.ptr()));
    throw py::error_already_set();
}

// Vectorcall places keyword values after the positional ones. With zero positional arguments,
// args[0] is the value for the first name in `kwnames`.
py::object call_with_keyword(py::handle callable, py::handle keyword, py::handle value) {
    PyObject* args[] = {value.ptr()};
    py::object kwnames = py::make_tuple(py::reinterpret_borrow<py::object>(keyword));
    return take(PyObject_Vectorcall(callable.ptr(), args, 0, kwnames.ptr()));
}

// Performs func(*args, **kwargs); a null `kwargs` means none. The positional part is converted
// first, so its error wins when both are unusable.
py::object call_unpacked(py::handle func, py::handle args, py::handle kwargs) {
    py::object positional;
    if (PyTuple_CheckExact(args.ptr())) {
        positional = py::reinterpret_borrow<py::object>(args);
    } else {
        if (Py_TYPE(args.ptr())->tp_iter == nullptr && !PySequence_Check(args.ptr())) {
            py::object name = interpreter::function_text(func);
            PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s",
                         name.ptr(), Py_TYPE(args.ptr())->tp_name);
            throw py::error_already_set();
        }
        positional = take(PySequence_Tuple(args.ptr()));
    }
    py::object keywords;
    if (kwargs && !(PyDict_CheckExact(kwargs.ptr()) && PyDict_GET_SIZE(kwargs.ptr()) == 0)) {
        if (PyDict_CheckExact(kwargs.ptr())) {
            keywords = py::reinterpret_borrow<py::object>(kwargs);
        } else {
            keywords = take(PyDict_New());
            if (PyDict_Update(keywords.ptr(), kwargs.ptr()) < 0) {
                // PyDict_Update reports an object without keys() as an AttributeError. It is
                // cleared before function_text runs, then replaced by the TypeError of a ** call.
                if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                    PyErr_Clear();
                    py::object name = interpreter::function_text(func);
                    PyErr_Format(PyExc_TypeError,
                                 "%U argument after ** must be a mapping, not %.200s", name.ptr(),
                                 Py_TYPE(kwargs.ptr())->tp_name);
                }
                throw py::error_already_set();
            }
            if (PyDict_GET_SIZE(keywords.ptr()) == 0) keywords = py::object();
        }
    }
    return take(PyObject_Call(func.ptr(), positional.ptr(), keywords ? keywords.ptr() : nullptr));
}

// Looks the name up on each call, so a replaced builtin is seen. A missing key sets no error by
// itself, and only then is NameError raised.
py::object builtin(const char* name) {
    // Held while it is searched: a key's __eq__ may replace it.
    py::object builtins = py::reinterpret_borrow<py::object>(PyEval_GetBuiltins());
    PyObject* found = PyDict_GetItemWithError(builtins.ptr(), py::str(name).ptr());
    if (found == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(found);
}

py::object import(const char* module) { return take(PyImport_ImportModule(module)); }

// Tries the attribute first, then the imported modules: during a circular import, `a.b` can be
// registered before `a` has its attribute `b`.
py::object import_from(py::handle module, const char* name) {
    py::str attribute(name);
    if (py::object found = interpreter::lookup_attribute(module, attribute)) return found;
    py::object package = py::getattr(module, "__name__", py::none());
    if (py::isinstance<py::str>(package)) {
        // A submodule of that name already imported.
        py::str full = py::str("{}.{}").format(package, attribute);
        PyObject* submodule = PyImport_GetModule(full.ptr());
        if (submodule != nullptr) return py::reinterpret_steal<py::object>(submodule);
        if (PyErr_Occurred()) throw py::error_already_set();
    } else {
        package = py::none();
    }
    py::object shown = package.is_none() ? py::str("<unknown module name>") : package;
    PyObject* path = PyModule_GetFilenameObject(module.ptr());
    // A module without a usable __file__ leaves an error pending or a non-string result; both are
    // dropped in favour of the ImportError.
    if (path == nullptr || !PyUnicode_Check(path)) {
        PyErr_Clear();
        Py_XDECREF(path);
        py::object message = py::str("cannot import name {!r} from {!r} (unknown location)")
                                 .format(attribute, shown);
        PyErr_SetImportError(message.ptr(), package.ptr(), nullptr);
        throw py::error_already_set();
    }
    py::object location = py::reinterpret_steal<py::object>(path);
    py::object spec = py::getattr(module, "__spec__", py::none());
    // The import system sets _initializing on the spec while the module's body is still running.
    bool initializing =
        !spec.is_none() && truth(py::getattr(spec, "_initializing", py::bool_(false)));
    py::object message =
        py::str(initializing ? "cannot import name {!r} from partially initialized module {!r} "
                               "(most likely due to a circular import) ({})"
                             : "cannot import name {!r} from {!r} ({})")
            .format(attribute, shown, location);
    PyErr_SetImportError(message.ptr(), package.ptr(), location.ptr());
    throw py::error_already_set();
}

}  // namespace qx
