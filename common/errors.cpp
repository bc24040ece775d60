// Errors and small object helpers shared by every module.
#include "qx/toolkit.hpp"

#include <new>

namespace qx {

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
    py::object exception = py::reinterpret_borrow<py::object>(type)(py::str(message));
    raise_instance_in_context(exception, context);
}

bool matches(const py::error_already_set& error, PyObject* type) {
    return PyErr_GivenExceptionMatches(error.type().ptr(), type) != 0;
}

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

py::object builtin(const char* name) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* found = PyDict_GetItemString(builtins, name);
    if (found == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(found);
}

py::object import(const char* module) {
    return py::reinterpret_steal<py::object>(
        [&] {
            PyObject* m = PyImport_ImportModule(module);
            if (m == nullptr) throw py::error_already_set();
            return m;
        }());
}

py::object subscript(py::handle base, py::handle item) {
    PyObject* result = PyObject_GetItem(base.ptr(), item.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object subscript(py::handle base, std::initializer_list<py::handle> items) {
    py::tuple key(items.size());
    size_t i = 0;
    for (py::handle item : items) key[i++] = py::reinterpret_borrow<py::object>(item);
    return subscript(base, key);
}

py::object union_of(py::handle left, py::handle right) {
    PyObject* result = PyNumber_Or(left.ptr(), right.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object ellipsis() {
    return py::reinterpret_borrow<py::object>(Py_Ellipsis);
}

void unpack(py::handle value, py::object* items, int count) {
    PyObject* v = value.ptr();
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && Py_SIZE(v) == count) {
        for (int i = 0; i < count; ++i)
            items[i] = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(v, i));
        return;
    }
    PyObject* iterator = PyObject_GetIter(v);
    if (iterator == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr &&
            !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(v)->tp_name);
        }
        throw py::error_already_set();
    }
    py::object it = py::reinterpret_steal<py::object>(iterator);
    for (int i = 0; i <= count; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            if (i == count) return;
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)",
                         count, i);
            throw py::error_already_set();
        }
        if (i == count) {
            Py_DECREF(item);
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", count);
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
}

py::dict annotations(std::initializer_list<std::pair<const char*, py::handle>> items) {
    py::dict result;
    for (const auto& [name, annotation] : items) result[name] = annotation;
    return result;
}

}  // namespace qx

namespace qx {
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
