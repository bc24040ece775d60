// Declarations shared by the toolkit's own translation units.
#pragma once

#include "qx/interpreter.hpp"
#include "qx/toolkit.hpp"

namespace qx::detail {

// Has the interpreter's exit tell this shared object's frames when it runs.
void watch_exit();

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FunctionDef* def;
    PyObject* module;       // defining module
    PyObject* globals;      // its namespace
    PyObject* name;
    PyObject* qualname;
    PyObject* module_name;  // __module__
    PyObject* doc;
    PyObject* defaults;
    PyObject* kwdefaults;
    PyObject* annotations;
    PyObject* closure;
    PyObject* code;
    PyObject* dict;
    PyObject* weakreflist;
    // Derived from def->params: CPython's code object counts.
    Py_ssize_t argcount;
    Py_ssize_t kwonlycount;
    bool has_varargs;
    bool has_varkw;
};

// What a `def` statement evaluates when it runs.
struct FunctionInit {
    py::object doc = py::none();
    py::object defaults = py::none();     // tuple or None
    py::object kwdefaults = py::none();   // dict or None
    py::object annotations = py::none();  // dict; None means a new empty dict
    py::object closure = py::none();      // anything the body reads through Call::closure
};

PyType_Spec* function_type_spec();
PyType_Spec* generator_type_spec();
PyType_Spec* coroutine_type_spec();
PyType_Spec* coroutine_wrapper_type_spec();

// A generator or coroutine object, not started yet, for a call of
// `function` with `bound` arguments: it owns the call and the body's frame.
PyObject* new_frame_object(PyObject* function, std::vector<py::object> bound);

// Record the native function on the traceback of the error being raised.
void add_traceback_entry(PyObject* function);

}  // namespace qx::detail
