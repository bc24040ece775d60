// The one door to the interpreter's internals: every use of CPython's
// private API or private layout, and of the standard library's private
// attributes, is one of the functions here (bodies in interpreter.cpp).
// Each says which public behaviour it stands in for and what guards it; the
// rest of the code calls these names only.
#pragma once

#include "qx/capi.hpp"

#include <cstdint>

namespace qx::interpreter {

// ---- types

// What the MRO of `type` holds for `name`, held, or a null object; may run
// Python code (a class dict can hold keys that compare by __eq__). Stands
// in for the lookup getattr makes on the type, through the interpreter's
// method cache; without the private lookup, a walk of tp_mro.
py::object type_lookup(PyTypeObject* type, PyObject* name);

// The version tag `type` has now: it changes whenever the type or a base
// changes, so what was looked up under one tag holds while the tag does.
// 0: none. Nothing public stands in for it; a cache keyed by it takes the
// generic path (getattr) for a type whose tag is 0.
inline unsigned int type_version(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// The name of local variable `i` of a code object (its co_varnames[i] for
// a parameter), borrowed from the code. Stands in for co_varnames, which
// 3.11 makes anew on every read; the code object keeps the name alive.
inline PyObject* code_local_name(PyObject* code, Py_ssize_t i) {
    return PyTuple_GET_ITEM(reinterpret_cast<PyCodeObject*>(code)->co_localsplusnames, i);
}

// True for a generator made by a function that types.coroutine marked: its
// code has CO_ITERABLE_COROUTINE, which `await` accepts as a coroutine.
// Stands in for gen.gi_code.co_flags; only for an exact generator.
inline bool is_iterable_coroutine(PyObject* generator) {
    return (reinterpret_cast<PyGenObject*>(generator)->gi_code->co_flags &
            CO_ITERABLE_COROUTINE) != 0;
}

// ---- instances of a class with a managed dict (3.11's layout)
//
// Stands in for getattr and setattr's search of the instance's own
// attributes. Only for a heap type with Py_TPFLAGS_MANAGED_DICT on 3.11
// (in_place_attributes); everything else takes getattr and setattr.

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
inline constexpr bool in_place_attributes = true;
#else
inline constexpr bool in_place_attributes = false;
#endif

inline bool has_managed_dict(PyTypeObject* type) {
    return in_place_attributes && PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) &&
           PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
}

// The array of attribute values before the object's header, or null once
// its __dict__ was made.
inline PyObject** instance_values(PyObject* object) {
    return *(reinterpret_cast<PyObject***>(object) - 4);
}

// The object's __dict__ once it was made (borrowed), or null.
inline PyObject* instance_dict(PyObject* object) {
    return *(reinterpret_cast<PyObject**>(object) - 3);
}

namespace detail {
// The head of 3.11's PyDictKeysObject.
struct SharedKeysHead {
    Py_ssize_t refcnt;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
};
inline const SharedKeysHead* shared_keys(PyTypeObject* type) {
    return reinterpret_cast<const SharedKeysHead*>(
        reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
}
}  // namespace detail

// How many names the instances of `type` share so far; they only grow, so
// a name that was not among them is looked for again once this changed.
inline Py_ssize_t shared_key_count(PyTypeObject* type) {
    const detail::SharedKeysHead* keys = detail::shared_keys(type);
    return keys == nullptr ? 0 : keys->nentries;
}

// The slot of `name` (an exact str) in instance_values, or -1. Compares
// exact str keys only, so it runs no Python code.
Py_ssize_t shared_key_slot(PyTypeObject* type, PyObject* name);

// ---- lists

// to.extend(from); from.clear() for a list `to` that clear() just emptied:
// `to` takes over the array of `from` instead of copying it, and `from` is
// left empty. Stands in for the public slice assignment, which it falls back
// to when `to` is not empty (a finalizer run by clear() put elements back).
void move_list_items(py::handle to, py::handle from);

// ---- the interpreter

// True once the interpreter shuts down: threads that wait for something may
// give up. Stands in for sys.is_finalizing(), which needs the GIL; this may
// be asked without it.
bool is_finalizing();

// The full dotted name of the extension module being loaded, or null. It
// stands in for the name in the module's spec, which a module definition is
// made before; without it, the short name is used.
const char* package_context();

// ---- errors and tracebacks

// "name()" of a callable for a call's error messages, as the interpreter
// writes them; the public counterpart is the callable's __qualname__.
py::object function_text(py::handle func);

// getattr(object, name), or a null object for a missing attribute: the
// AttributeError never made rather than made and cleared, as hasattr does.
py::object lookup_attribute(py::handle object, py::handle name);

// Sets `type` with the message `text`, its __cause__ and __context__ the
// error set now: what `raise type(text) from error` does.
void set_error_from_current(PyObject* type, const char* text);

// The value of the StopIteration (or None for a plain exhaustion) set now
// into *value, that error cleared: what `except StopIteration as e:
// e.value` reads. -1 with another error left set.
int fetch_stop_iteration_value(PyObject** value);

// Sets the StopIteration that `return value` in a generator raises (a tuple
// or an exception as the value is wrapped, not unpacked).
void set_stop_iteration_value(PyObject* value);

// One traceback entry naming `function` in `filename`, as a frame of Python
// code would leave. The texts must outlive the call (held by the caller).
void add_traceback_entry(const char* function, const char* filename, int line);

}  // namespace qx::interpreter
