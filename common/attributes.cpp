// Cached attribute access (qx/attributes.hpp).
#include "qx/attributes.hpp"

namespace qx {
namespace {

namespace in = interpreter;

enum class Use { get, set, call };

// A new entry for `type`, in place of the oldest. The lookup may run Python
// code (a class dict's keys compared by __eq__) that changes the type or
// fills entries of its own; the entry is only kept when a second lookup,
// which the interpreter answers from its cache, finds the same under the
// same version tag.
[[gnu::noinline]] AttributeCache::Entry& fill_entry(PyTypeObject* type, PyObject* name,
                                                    AttributeCache& cache, Use use) {
    AttributeCache::Entry& e = cache.entries[cache.next];
    cache.next = (cache.next + 1) % AttributeCache::size;
    py::object first = in::type_lookup(type, name);  // assigns a version tag when it can
    const unsigned int version = in::type_version(type);
    py::object found = in::type_lookup(type, name);
    e = AttributeCache::Entry{};
    if (version == 0 || in::type_version(type) != version || !found.is(first))
        return e;  // empty: every use takes the generic path
    e.version = version;
    e.in_type = found.ptr();  // the type's MRO keeps it while the version holds
    bool data_descriptor = found && Py_TYPE(found.ptr())->tp_descr_set != nullptr;
    bool plain_access = use == Use::set ? type->tp_setattro == PyObject_GenericSetAttr
                                        : type->tp_getattro == PyObject_GenericGetAttr;
    if (use == Use::call) {
        e.method = found && (PyFunction_Check(found.ptr()) ||
                             PyType_HasFeature(Py_TYPE(found.ptr()), Py_TPFLAGS_METHOD_DESCRIPTOR));
        // Without a managed dict, an instance may have a dict of its own to
        // look in: the generic path does that.
        e.generic =
            !plain_access || !e.method || !(in::has_managed_dict(type) || type->tp_dictoffset == 0);
    } else {
        e.generic = !plain_access || data_descriptor || !in::has_managed_dict(type);
        e.data_descriptor = plain_access && data_descriptor &&
                            (use == Use::set || Py_TYPE(found.ptr())->tp_descr_get != nullptr);
    }
    if (!e.generic && in::has_managed_dict(type)) {
        e.index = in::shared_key_slot(type, name);
        e.keys_seen = in::shared_key_count(type);
    }
    return e;
}

// The entry for `type`, filled anew when the type changed since.
[[gnu::always_inline]] inline AttributeCache::Entry& entry_for(PyTypeObject* type, PyObject* name,
                                                               AttributeCache& cache, Use use) {
    const unsigned int version = in::type_version(type);
    for (AttributeCache::Entry& e : cache.entries)
        if (e.version == version && version != 0) return e;
    return fill_entry(type, name, cache, use);
}

// The instance's own value for the name, or a null object. Only for entries
// of a managed-dict type. From the values in place nothing runs Python
// code; a search of the __dict__ may (its keys are compared by __eq__), and
// the dict is held while it runs. Python code may refill the cache, so `e`
// is not used after the search.
py::object own_value(PyObject* object, PyObject* name, AttributeCache::Entry& e) {
    if (PyObject** values = in::instance_values(object)) {
        if (e.index < 0) {
            // The shared keys only grow: a name they lacked is looked for
            // again once they did.
            Py_ssize_t count = in::shared_key_count(Py_TYPE(object));
            if (count == e.keys_seen) return {};
            e.index = in::shared_key_slot(Py_TYPE(object), name);
            e.keys_seen = count;
            if (e.index < 0) return {};
        }
        return py::reinterpret_borrow<py::object>(values[e.index]);
    }
    PyObject* raw = in::instance_dict(object);
    if (raw == nullptr) return {};
    py::object dict = py::reinterpret_borrow<py::object>(raw);
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), name);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

// Every step below holds what it uses: the type's attribute is held before
// the instance's own are searched, as getattr holds it, and is what answers
// when the instance has none, even if that search replaced it.
py::object detail::get_attribute_slow(py::handle object, py::handle name, AttributeCache& cache) {
    PyObject* self = object.ptr();
    PyTypeObject* type = Py_TYPE(self);
    AttributeCache::Entry& e = entry_for(type, name.ptr(), cache, Use::get);
    py::object in_type = py::reinterpret_borrow<py::object>(e.in_type);
    if (e.data_descriptor)
        return take(Py_TYPE(in_type.ptr())->tp_descr_get(in_type.ptr(), self,
                                                         reinterpret_cast<PyObject*>(type)));
    if (e.generic) return qx::getattr(object, name);
    if (py::object own = own_value(self, name.ptr(), e)) return own;
    if (!in_type) return qx::getattr(object, name);  // raises as getattr does
    if (descrgetfunc get = Py_TYPE(in_type.ptr())->tp_descr_get)
        return take(get(in_type.ptr(), self, reinterpret_cast<PyObject*>(type)));
    return in_type;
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
        if (PyObject** values = in::instance_values(self)) {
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
    if (e.generic) return call_method(object, name, args);
    detail::check_call_args(args.size());
    PyObject* stack[detail::max_call_args + 1];
    std::size_t n = 0;
    stack[n++] = self;
    for (py::handle arg : args) stack[n++] = arg.ptr();
    py::object method = py::reinterpret_borrow<py::object>(e.in_type);
    if (in::has_managed_dict(type)) {
        // An own attribute of that name is called as it is, without self.
        if (py::object own = own_value(self, name.ptr(), e))
            return take(PyObject_Vectorcall(own.ptr(), stack + 1, n - 1, nullptr));
    }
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
        in::type_lookup(as_type, name<"__get__">().ptr());  // assigns its version tag
        unsigned int version = in::type_version(as_type);
        py::object code = qx::getattr(getter, name<"__code__">());
        return new Original{property, property_type, getter, code, version};
    }();
    static AttributeCache fget_cache, value_cache;
    PyTypeObject* type = Py_TYPE(member.ptr());
    py::object found = type->tp_getattro == PyObject_GenericGetAttr
                           ? in::type_lookup(type, name<"value">().ptr())
                           : py::object();
    // The property's __get__ calls fget(member) for a member, as long as its
    // class is unmodified, which its version tag shows.
    if (found && found.is(original->property) &&
        reinterpret_cast<PyObject*>(Py_TYPE(found.ptr())) == original->property_type.ptr() &&
        original->property_version != 0 &&
        in::type_version(Py_TYPE(found.ptr())) == original->property_version) {
        py::object getter = get_attribute(found, name<"fget">(), fget_cache);
        if (getter.ptr() == original->getter.ptr() &&
            PyFunction_GET_CODE(getter.ptr()) == original->code.ptr())
            return get_attribute(member, name<"_value_">(), value_cache);
    }
    return qx::getattr(member, name<"value">());
}

}  // namespace qx
