// Classes, enums and exception classes made by their metaclasses, as a class
// statement makes them.
#include "internal.hpp"

namespace qx {

// A null `metaclass` means type; it is not derived from the bases here. A metaclass whose
// __prepare__ matters, such as that of Enum, has to be passed in, because the namespace is made
// before the class is.
ClassBuilder::ClassBuilder(py::handle module, const char* name, py::tuple bases,
                           py::object metaclass)
    : module_(py::reinterpret_borrow<py::object>(module)),
      name_(name),
      bases_(std::move(bases)),
      metaclass_(metaclass ? std::move(metaclass) : builtin("type")) {
    namespace_ = metaclass_.attr("__prepare__")(name_, bases_);
    set("__module__", module_.attr("__name__"));
    set("__qualname__", name_);
}

ClassBuilder& ClassBuilder::set(const char* key, py::handle value) {
    return set(py::str(key), value);
}

// Goes through the mapping's own __setitem__, since __prepare__ may return a dict subclass that
// records or rejects names, as Enum's does.
ClassBuilder& ClassBuilder::set(py::handle key, py::handle value) {
    check(PyObject_SetItem(namespace_.ptr(), key.ptr(), value.ptr()));
    return *this;
}

ClassBuilder& ClassBuilder::setup_annotations() {
    // Created once and shared with the namespace, so annotations added later show up there too.
    if (!annotations_) {
        annotations_ = py::dict();
        set("__annotations__", annotations_);
    }
    return *this;
}

ClassBuilder& ClassBuilder::annotation(const char* key, py::handle annotation) {
    setup_annotations();
    annotations_[py::str(key)] = annotation;
    return *this;
}

ClassBuilder& ClassBuilder::annotated(const char* key, py::handle annotation, py::handle value) {
    // A class body evaluates the value, stores it, then records the annotation.
    set(key, value);
    return this->annotation(key, annotation);
}

// A class "C" and a function "f" give "C.f".
py::object ClassBuilder::qualname_of(const FunctionDef& def) const {
    return py::str(qx::str(name_) + "." + std::string(def.name));
}

py::object ClassBuilder::declared(const FunctionDef& def, Extras extras) {
    // Defaults and annotations are evaluated in the class body's scope.
    return detail::make_declared(module_, def, std::move(extras), qualname_of(def), namespace_);
}

// `decorator` names a builtin such as "staticmethod"; null stores the plain function.
ClassBuilder& ClassBuilder::set_member(const FunctionDef& def, Extras extras,
                                       const char* decorator) {
    py::object function = declared(def, std::move(extras));
    if (decorator != nullptr) function = builtin(decorator)(function);
    // The length is passed along, so the name need not end in a null character.
    return set(py::str(def.name.data(), def.name.size()), function);
}

// The property is stored under the getter's name, and the setter's own name is not bound.
// property.setter returns a new property, hence the reassignment.
ClassBuilder& ClassBuilder::set_property(const FunctionDef& getter, Extras getter_extras,
                                         const FunctionDef* setter, Extras setter_extras) {
    py::object prop = builtin("property")(declared(getter, std::move(getter_extras)));
    if (setter != nullptr)
        prop = prop.attr("setter")(declared(*setter, std::move(setter_extras)));
    return set(py::str(getter.name.data(), getter.name.size()), prop);
}

// Calls the metaclass as the end of a class statement does. type copies the namespace, so a set()
// after this does not reach the class it made.
py::object ClassBuilder::build() {
    return metaclass_(name_, bases_, namespace_);
}

py::object make_exception(py::handle module, const char* name, py::handle base) {
    return ClassBuilder(module, name, py::make_tuple(base)).build();
}

}  // namespace qx
