// Attribute reads, writes and method calls by an interned name, with what
// the owner's type holds for that name remembered between calls.
//
// The answer is exactly that of getattr, setattr and obj.name(*args): the
// remembered part is only what the type's MRO holds for the name, and it is
// trusted only while the type keeps the version tag it had (any change to
// the type or a base gives it a new one). Where the type holds no data
// descriptor, the instance's own attributes are read and written in place,
// as the interpreter's specialised bytecode does; every other case (a data
// descriptor, a custom __getattribute__ or __setattr__, a type without a
// version tag, a class as owner) takes the generic path.
#pragma once

#include "qx/capi.hpp"
#include "qx/interpreter.hpp"

namespace qx {

// What the type of one owner holds for one name; a few owner types at once.
struct AttributeCache {
    struct Entry {
        unsigned int version = 0;  // the type's version tag; 0: empty
        bool generic = true;       // take the generic path
        bool method = false;       // the type's attribute is a method to call unbound
        // The type's attribute is a data descriptor that the generic path
        // would call: it is called here directly.
        bool data_descriptor = false;
        PyObject* in_type = nullptr;  // borrowed from the type's MRO while the version holds
        Py_ssize_t index = -1;        // the name's slot in the instances' shared keys
        Py_ssize_t keys_seen = 0;     // how many shared keys there were when index was sought
    };
    static constexpr int size = 2;
    Entry entries[size];
    int next = 0;
};

namespace detail {
py::object get_attribute_slow(py::handle object, py::handle name, AttributeCache& cache);
void set_attribute_slow(py::handle object, py::handle name, py::handle value,
                        AttributeCache& cache);
}  // namespace detail

// getattr(object, name). The common case, an attribute the instance holds
// in place, is answered here; everything else by the out-of-line part.
inline py::object get_attribute(py::handle object, py::handle name, AttributeCache& cache) {
    if constexpr (interpreter::in_place_attributes) {
        PyObject* self = object.ptr();
        const AttributeCache::Entry& e = cache.entries[0];
        const unsigned int version = interpreter::type_version(Py_TYPE(self));
        // An index is only ever found for a managed-dict class.
        if (e.version == version && version != 0 && !e.generic) {
            if (PyObject** values = interpreter::instance_values(self)) {
                if (e.index >= 0) {
                    if (PyObject* own = values[e.index])
                        return py::reinterpret_borrow<py::object>(own);
                } else if (e.in_type != nullptr && Py_TYPE(e.in_type)->tp_descr_get == nullptr) {
                    // A plain class attribute that no instance has shadowed.
                    if (interpreter::shared_key_count(Py_TYPE(self)) == e.keys_seen)
                        return py::reinterpret_borrow<py::object>(e.in_type);
                }
            }
        }
    }
    return detail::get_attribute_slow(object, name, cache);
}

// setattr(object, name, value), an attribute the instance already holds in
// place replaced here.
inline void set_attribute(py::handle object, py::handle name, py::handle value,
                          AttributeCache& cache) {
    if constexpr (interpreter::in_place_attributes) {
        PyObject* self = object.ptr();
        const AttributeCache::Entry& e = cache.entries[0];
        const unsigned int version = interpreter::type_version(Py_TYPE(self));
        if (e.version == version && version != 0 && !e.generic && e.index >= 0)
            if (PyObject** values = interpreter::instance_values(self))
                if (PyObject* old = values[e.index]) {
                    values[e.index] = Py_NewRef(value.ptr());
                    Py_DECREF(old);
                    return;
                }
    }
    detail::set_attribute_slow(object, name, value, cache);
}
// object.name(*args), without a bound method in between.
py::object call_attribute(py::handle object, py::handle name, AttributeCache& cache,
                          std::initializer_list<py::handle> args = {});

// The same, one cache for each name in the program.
template <Literal S>
inline py::object attr(py::handle object) {
    static AttributeCache cache;
    return get_attribute(object, name<S>(), cache);
}

template <Literal S>
inline void set_attr(py::handle object, py::handle value) {
    static AttributeCache cache;
    set_attribute(object, name<S>(), value, cache);
}

template <Literal S>
inline py::object call_attr(py::handle object, std::initializer_list<py::handle> args = {}) {
    static AttributeCache cache;
    return call_attribute(object, name<S>(), cache, args);
}

// member.value. For a member of an enum whose `value` is still the enum
// module's own property with its own getter, that getter's one step,
// member._value_, is read without running the property's Python code;
// anything else reads `value` as getattr does.
py::object enum_value(py::handle member);

}  // namespace qx
