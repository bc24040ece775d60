// The door's bodies (qx/interpreter.hpp): the only file that calls
// CPython's private API.
#include "qx/interpreter.hpp"

namespace qx::interpreter {

py::object type_lookup(PyTypeObject* type, PyObject* name) {
    // The private lookup answers from the interpreter's method cache; its
    // answer is borrowed, so it is held before anything else can run.
    return py::reinterpret_borrow<py::object>(_PyType_Lookup(type, name));
}

namespace {
struct KeyEntry {  // 3.11's PyDictUnicodeEntry
    PyObject* key;
    PyObject* value;
};
}  // namespace

Py_ssize_t shared_key_slot(PyTypeObject* type, PyObject* name) {
    const detail::SharedKeysHead* keys = detail::shared_keys(type);
    if (keys == nullptr) return -1;
    const char* indices = reinterpret_cast<const char*>(keys + 1);
    auto* entries = reinterpret_cast<const KeyEntry*>(indices +
                                                      (std::size_t{1} << keys->log2_index_bytes));
    for (Py_ssize_t i = 0; i < keys->nentries; ++i)
        if (entries[i].key == name) return i;
    // A key equal to the name but not the same object; both exact str, so
    // comparing runs no Python code.
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        PyObject* key = entries[i].key;
        if (key != nullptr && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0)
            return i;
    }
    return -1;
}

void move_list_items(py::handle to, py::handle from) {
    auto* target = reinterpret_cast<PyListObject*>(to.ptr());
    auto* source = reinterpret_cast<PyListObject*>(from.ptr());
    if (PyList_GET_SIZE(to.ptr()) != 0) {
        Py_ssize_t end = PyList_GET_SIZE(to.ptr());
        if (PyList_SetSlice(to.ptr(), end, end, from.ptr()) < 0 ||
            PyList_SetSlice(from.ptr(), 0, PyList_GET_SIZE(from.ptr()), nullptr) < 0)
            throw py::error_already_set();
        return;
    }
    PyObject** spare = target->ob_item;
    target->ob_item = source->ob_item;
    target->allocated = source->allocated;
    Py_SET_SIZE(target, Py_SIZE(source));
    source->ob_item = nullptr;
    source->allocated = 0;
    Py_SET_SIZE(source, 0);
    PyMem_Free(spare);
}

bool is_finalizing() { return _Py_IsFinalizing() != 0; }

const char* package_context() { return _Py_PackageContext; }

py::object function_text(py::handle func) {
    PyObject* text = _PyObject_FunctionStr(func.ptr());
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

py::object lookup_attribute(py::handle object, py::handle name) {
    PyObject* found = nullptr;
    if (_PyObject_LookupAttr(object.ptr(), name.ptr(), &found) < 0) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(found);
}

void set_error_from_current(PyObject* type, const char* text) {
    _PyErr_FormatFromCause(type, "%s", text);
}

int fetch_stop_iteration_value(PyObject** value) { return _PyGen_FetchStopIterationValue(value); }

void set_stop_iteration_value(PyObject* value) { _PyGen_SetStopIterationValue(value); }

void add_traceback_entry(const char* function, const char* filename, int line) {
    _PyTraceback_Add(function, filename, line);
}

}  // namespace qx::interpreter
