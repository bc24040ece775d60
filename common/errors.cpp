// Errors and small object helpers shared by every module.
#include "qx/toolkit.hpp"

#include <new>

namespace qx {

// Moves errors between C++ and Python, and wraps a few object operations. The raising functions
// set Python's error indicator and then construct py::error_already_set, which takes the error out
// of it again. set_python_error_from_current_exception goes the other way, for code that must
// return to the interpreter with an error set.
void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise_instance_in_context(py::handle exception, const py::error_already_set& context) {
    // PyException_SetContext steals its argument.
    PyException_SetContext(exception.ptr(), py::object(context.value()).release().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

void raise_in_context(PyObject* type, const std::string& message,
                      const py::error_already_set& context) {
    // The type is called to get an instance, as a context can only be attached to one; it must
    // accept a single string.
    py::object exception = py::reinterpret_borrow<py::object>(type)(py::str(message));
    raise_instance_in_context(exception, context);
}

// Subclasses match too, and `type` may be a tuple of types.
bool matches(const py::error_already_set& error, PyObject* type) {
    return PyErr_GivenExceptionMatches(error.type().ptr(), type) != 0;
}

// Call only from within a catch block: a bare `throw` with no active exception terminates. The
// handler for std::exception must follow the specific ones, whose types derive from it.
void set_python_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (py::builtin_exception& error) {
        error.set_error();
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

void print(py::handle value) {
    builtin("print")(value);
}

std::string str(py::handle value) {
    return py::str(value).cast<std::string>();
}

py::object subscript(py::handle base, py::handle item) {
    return take(PyObject_GetItem(base.ptr(), item.ptr()));
}

// The key is a tuple even for one item: {x} gives base[(x,)], not base[x].
py::object subscript(py::handle base, std::initializer_list<py::handle> items) {
    py::tuple key(items.size());
    size_t i = 0;
    for (py::handle item : items) key[i++] = py::reinterpret_borrow<py::object>(item);
    return subscript(base, key);
}

py::object union_of(py::handle left, py::handle right) {
    return take(PyNumber_Or(left.ptr(), right.ptr()));
}

}  // namespace qx

namespace qx {
// Indent 2 with lines "a", "", "b" gives "\n  a\n\n  b\n  ": empty lines get no padding, and the
// text ends with the padding alone.
py::str indented_doc(int indent, std::initializer_list<const char*> lines) {
    std::string pad(static_cast<size_t>(indent), ' ');
    std::string text = "\n";
    for (const char* line : lines) {
        if (*line != '\0') text += pad + line;
        text += "\n";
    }
    text += pad;
    return py::str(text);
}
}  // namespace qx
