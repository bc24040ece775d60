// qxcontainer: in-place removal of repeated list elements.
//
// Sameness is list membership: identity or ==, first occurrence kept. The
// plain rule compares every element with all those kept so far; here elements
// whose == agrees with their hash and has no side effects ("plain values":
// exact int, float, bool, str, bytes, None and exact tuples of them) are found
// through a dict instead. Comparisons that involve any other element still
// happen one by one, in the order the plain scan would make them, so results,
// side effects and exceptions are the same.
#include "qx/toolkit.hpp"

namespace {

// Deeper tuples take the ordered scan, whose comparisons guard against
// runaway recursion; hashing them here could exhaust the C stack.
constexpr int max_tuple_depth = 16;

bool is_plain_value(PyObject* o, int depth = 0) {
    PyTypeObject* t = Py_TYPE(o);
    if (t == &PyLong_Type || t == &PyUnicode_Type || t == &PyFloat_Type || t == &PyBool_Type ||
        t == &PyBytes_Type || o == Py_None)
        return true;
    if (t != &PyTuple_Type || depth == max_tuple_depth) return false;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(o); i < n; ++i)
        if (!is_plain_value(PyTuple_GET_ITEM(o, i), depth + 1)) return false;
    return true;
}

bool compare_equal(PyObject* kept, PyObject* item) {
    int eq = PyObject_RichCompareBool(kept, item, Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq != 0;
}

class FirstOccurrences {
public:
    // Offers the next element; keeps it when it is not a repeat.
    void offer(PyObject* item) {
        if (is_plain_value(item))
            offer_plain(item);
        else
            offer_other(item);
    }

    py::list& kept() { return kept_; }

private:
    void keep(PyObject* item) {
        if (PyList_Append(kept_.ptr(), item) < 0) throw py::error_already_set();
    }

    void offer_plain(PyObject* item) {
        const Py_ssize_t others_now = static_cast<Py_ssize_t>(others_.size());
        if (others_now == 0) {
            // Nothing with side effects was kept: the dict alone decides.
            Py_ssize_t before = PyDict_GET_SIZE(plain_.ptr());
            if (PyDict_SetDefault(plain_.ptr(), item, zero_.ptr()) == nullptr)
                throw py::error_already_set();
            if (PyDict_GET_SIZE(plain_.ptr()) > before) keep(item);
            return;
        }
        PyObject* found = PyDict_GetItemWithError(plain_.ptr(), item);
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        // The plain scan would stop at the equal plain value, so only the
        // other elements kept before it are compared with the item.
        Py_ssize_t limit = found != nullptr ? PyLong_AsSsize_t(found) : others_now;
        for (Py_ssize_t i = 0; i < limit; ++i)
            if (compare_equal(others_[static_cast<size_t>(i)].ptr(), item)) return;
        if (found != nullptr) return;
        if (PyDict_SetItem(plain_.ptr(), item, py::int_(others_now).ptr()) < 0)
            throw py::error_already_set();
        keep(item);
    }

    void offer_other(PyObject* item) {
        // Any comparison may have effects: the ordered scan over everything kept.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kept_.ptr()); ++i) {
            py::object kept = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(kept_.ptr(), i));
            if (compare_equal(kept.ptr(), item)) return;
        }
        others_.push_back(py::reinterpret_borrow<py::object>(item));
        keep(item);
    }

    py::list kept_;
    // plain value -> how many other elements were kept before it
    py::dict plain_;
    std::vector<py::object> others_;
    py::int_ zero_{0};
};

py::object remove_list_dunplicates(qx::Call& call) {
    py::handle ls = call[0];
    FirstOccurrences unique;
    if (PyList_CheckExact(ls.ptr())) {
        // Index by index with the current length, as a list iterator does.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ls.ptr()); ++i) {
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(ls.ptr(), i));
            unique.offer(item.ptr());
        }
        // clear() followed by += on an exact list.
        if (PyList_SetSlice(ls.ptr(), 0, PY_SSIZE_T_MAX, unique.kept().ptr()) < 0)
            throw py::error_already_set();
        return py::none();
    }
    py::iterator it = py::iter(ls);
    for (PyObject* raw; (raw = PyIter_Next(it.ptr())) != nullptr;) {
        py::object item = py::reinterpret_steal<py::object>(raw);
        unique.offer(item.ptr());
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    ls.attr("clear")();
    PyObject* sum = PyNumber_InPlaceAdd(ls.ptr(), unique.kept().ptr());
    if (sum == nullptr) throw py::error_already_set();
    Py_DECREF(sum);
    return py::none();
}

const qx::FunctionDef remove_list_dunplicates_def{
    "remove_list_dunplicates", "remove_list_dunplicates", {{"ls"}}, remove_list_dunplicates};

void body(py::module_& module) {
    module.attr("__all__") = py::list();
    qx::FunctionInit init;
    init.annotations = qx::annotations(
        {{"ls", qx::subscript(qx::builtin("list"), qx::builtin("any"))}, {"return", py::none()}});
    module.attr("remove_list_dunplicates") =
        qx::make_function(module, remove_list_dunplicates_def, std::move(init));
}

}  // namespace

QX_MODULE(qxcontainer, body)
