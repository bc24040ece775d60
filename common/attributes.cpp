// Cached attribute access (qx/attributes.hpp).
#include "qx/attributes.hpp"

#include <cstdint>

namespace qx {
namespace {

// The in-place path reads the instance layout of CPython 3.11: an object of
// a class with a managed dict keeps its attributes in an array of values
// before its header (or, once its __dict__ was made, in that dict), the
// names in keys that all instances of the class share. Other versions take
// the generic path.
constexpr bool in_place = detail::in_place_attributes;

struct SharedKeys : detail::SharedKeysHead {
    char indices[];
};

struct KeyEntry {  // 3.11's PyDictUnicodeEntry
    PyObject* key;
    PyObject* value;
};

PyObject** values_of(PyObject* object) { return detail::instance_values(object); }
PyObject* dict_of(PyObject* object) { return *(reinterpret_cast<PyObject**>(object) - 3); }

SharedKeys* keys_of(PyTypeObject* type) {
    return reinterpret_cast<SharedKeys*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
}

// The slot of `name` among the shared keys, or -1.
Py_ssize_t slot_of(SharedKeys* keys, PyObject* name) {
    if (keys == nullptr) return -1;
    auto* entries =
        reinterpret_cast<KeyEntry*>(keys->indices + (std::size_t{1} << keys->log2_index_bytes));
    for (Py_ssize_t i = 0; i < keys->nentries; ++i)
        if (entries[i].key == name) return i;
    // A key equal to the name but not the same object.
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        PyObject* key = entries[i].key;
        if (key != nullptr && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0)
            return i;
    }
    return -1;
}

enum class Use { get, set, call };

bool managed(PyTypeObject* type) {
    return in_place && (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) &&
           (type->tp_flags & Py_TPFLAGS_HEAPTYPE);
}

// A new entry for `type`, in place of the oldest.
[[gnu::noinline]] AttributeCache::Entry& fill_entry(PyTypeObject* type, PyObject* name,
                                                    AttributeCache& cache, Use use) {
    AttributeCache::Entry& e = cache.entries[cache.next];
    cache.next = (cache.next + 1) % AttributeCache::size;
    e = AttributeCache::Entry{};
    // Looking up assigns the type a version tag when it can have one.
    PyObject* found = _PyType_Lookup(type, name);
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) || type->tp_version_tag == 0)
        return e;  // empty: every use takes the generic path
    e.version = type->tp_version_tag;
    e.in_type = found;
    bool data_descriptor = found != nullptr && Py_TYPE(found)->tp_descr_set != nullptr;
    bool plain_access = use == Use::set ? type->tp_setattro == PyObject_GenericSetAttr
                                        : type->tp_getattro == PyObject_GenericGetAttr;
    if (use == Use::call) {
        e.method = found != nullptr && (PyFunction_Check(found) ||
                                        PyType_HasFeature(Py_TYPE(found),
                                                          Py_TPFLAGS_METHOD_DESCRIPTOR));
        // Without a managed dict, an instance may have a dict of its own to
        // look in: the generic path does that.
        e.generic = !plain_access || !e.method || !(managed(type) || type->tp_dictoffset == 0);
    } else {
        e.generic = !plain_access || data_descriptor || !managed(type);
        e.data_descriptor = plain_access && data_descriptor &&
                            (use == Use::set || Py_TYPE(found)->tp_descr_get != nullptr);
    }
    if (!e.generic && managed(type)) {
        SharedKeys* keys = keys_of(type);
        e.index = slot_of(keys, name);
        e.keys_seen = keys == nullptr ? 0 : keys->nentries;
    }
    return e;
}

// The entry for `type`, filled anew when the type changed since.
[[gnu::always_inline]] inline AttributeCache::Entry& entry_for(PyTypeObject* type, PyObject* name,
                                                               AttributeCache& cache, Use use) {
    const unsigned int version = type->tp_version_tag;
    for (AttributeCache::Entry& e : cache.entries)
        if (e.version == version && version != 0) return e;
    return fill_entry(type, name, cache, use);
}

// The shared keys only grow: a name they lacked is looked for again once
// they did.
[[gnu::noinline]] PyObject* own_value_after_growth(PyObject* object, PyObject* name,
                                                   AttributeCache::Entry& e) {
    SharedKeys* keys = keys_of(Py_TYPE(object));
    e.index = slot_of(keys, name);
    e.keys_seen = keys->nentries;
    return e.index < 0 ? nullptr : values_of(object)[e.index];
}

[[gnu::noinline]] PyObject* own_value_in_dict(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// The instance's own value for the name (borrowed), or null. Only for
// entries of a managed-dict type.
[[gnu::always_inline]] inline PyObject* own_value(PyObject* object, PyObject* name,
                                                  AttributeCache::Entry& e) {
    if (PyObject** values = values_of(object)) {
        if (e.index >= 0) return values[e.index];
        SharedKeys* keys = keys_of(Py_TYPE(object));
        if (keys == nullptr || keys->nentries == e.keys_seen) return nullptr;
        return own_value_after_growth(object, name, e);
    }
    if (PyObject* dict = dict_of(object)) return own_value_in_dict(dict, name);
    return nullptr;
}

}  // namespace

py::object detail::get_attribute_slow(py::handle object, py::handle name, AttributeCache& cache) {
    PyObject* self = object.ptr();
    PyTypeObject* type = Py_TYPE(self);
    AttributeCache::Entry& e = entry_for(type, name.ptr(), cache, Use::get);
    if (e.data_descriptor) {
        // The descriptor, held while its __get__ runs whatever it runs.
        py::object held = py::reinterpret_borrow<py::object>(e.in_type);
        return take(Py_TYPE(held.ptr())->tp_descr_get(held.ptr(), self,
                                                      reinterpret_cast<PyObject*>(type)));
    }
    if (e.generic) return qx::getattr(object, name);
    if (PyObject* own = own_value(self, name.ptr(), e))
        return py::reinterpret_borrow<py::object>(own);
    if (e.in_type == nullptr) return qx::getattr(object, name);  // raises as getattr does
    // The type's attribute, held while its __get__ runs whatever it runs.
    py::object held = py::reinterpret_borrow<py::object>(e.in_type);
    if (descrgetfunc get = Py_TYPE(held.ptr())->tp_descr_get)
        return take(get(held.ptr(), self, reinterpret_cast<PyObject*>(type)));
    return held;
}

void detail::set_attribute_slow(py::handle object, py::handle name, py::handle value,
                                AttributeCache& cache) {
    PyObject* self = object.ptr();
    AttributeCache::Entry& e = entry_for(Py_TYPE(self), name.ptr(), cache, Use::set);
    if (e.data_descriptor) {
        py::object held = py::reinterpret_borrow<py::object>(e.in_type);
        check(Py_TYPE(held.ptr())->tp_descr_set(held.ptr(), self, value.ptr()));
        return;
    }
    if (!e.generic && e.index >= 0) {
        if (PyObject** values = values_of(self)) {
            // Only an attribute the instance already has is replaced in
            // place; a new one takes the generic path, which records its order.
            if (PyObject* old = values[e.index]) {
                values[e.index] = Py_NewRef(value.ptr());
                Py_DECREF(old);
                return;
            }
        }
    }
    qx::setattr(object, name, value);
}

py::object call_attribute(py::handle object, py::handle name, AttributeCache& cache,
                          std::initializer_list<py::handle> args) {
    PyObject* self = object.ptr();
    PyTypeObject* type = Py_TYPE(self);
    AttributeCache::Entry& e = entry_for(type, name.ptr(), cache, Use::call);
    if (e.generic || (managed(type) && own_value(self, name.ptr(), e) != nullptr))
        return call_method(object, name, args);
    detail::check_call_args(args.size());
    PyObject* stack[detail::max_call_args + 1];
    std::size_t n = 0;
    stack[n++] = self;
    for (py::handle arg : args) stack[n++] = arg.ptr();
    py::object method = py::reinterpret_borrow<py::object>(e.in_type);
    return take(PyObject_Vectorcall(method.ptr(), stack, n, nullptr));
}

py::object enum_value(py::handle member) {
    // Enum's own `value`: an enum.property whose getter returns _value_.
    struct Original {
        py::object property, property_type, getter, code;
        unsigned int property_version;
    };
    static Original* original = [] {
        py::object enum_module = import("enum");
        py::object property = take(PyObject_GetItem(
            qx::getattr(qx::getattr(enum_module, name<"Enum">()), name<"__dict__">()).ptr(),
            name<"value">().ptr()));
        py::object getter = qx::getattr(property, name<"fget">());
        py::object property_type = qx::getattr(enum_module, name<"property">());
        auto* as_type = reinterpret_cast<PyTypeObject*>(property_type.ptr());
        _PyType_Lookup(as_type, name<"__get__">().ptr());  // assigns its version tag
        unsigned int version =
            PyType_HasFeature(as_type, Py_TPFLAGS_VALID_VERSION_TAG) ? as_type->tp_version_tag : 0;
        py::object code = qx::getattr(getter, name<"__code__">());
        return new Original{property, property_type, getter, code, version};
    }();
    static AttributeCache fget_cache, value_cache;
    PyTypeObject* type = Py_TYPE(member.ptr());
    PyObject* found = type->tp_getattro == PyObject_GenericGetAttr
                          ? _PyType_Lookup(type, name<"value">().ptr())
                          : nullptr;
    // The property's __get__ calls fget(member) for a member, as long as its
    // class is unmodified, which its version tag shows.
    if (found != nullptr && found == original->property.ptr() &&
        reinterpret_cast<PyObject*>(Py_TYPE(found)) == original->property_type.ptr() &&
        original->property_version != 0 &&
        Py_TYPE(found)->tp_version_tag == original->property_version) {
        py::object getter = get_attribute(found, name<"fget">(), fget_cache);
        if (getter.ptr() == original->getter.ptr() &&
            PyFunction_GET_CODE(getter.ptr()) == original->code.ptr())
            return get_attribute(member, name<"_value_">(), value_cache);
    }
    return qx::getattr(member, name<"value">());
}

}  // namespace qx
