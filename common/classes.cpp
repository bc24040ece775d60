// Classes, enums and exception classes made by their metaclasses, as a class
// statement makes them.
#include "internal.hpp"

namespace qx {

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
    namespace_[py::str(key)] = value;
    return *this;
}

ClassBuilder& ClassBuilder::setup_annotations() {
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

ClassBuilder& ClassBuilder::method(const FunctionDef& def, FunctionInit init) {
    return set(def.name, make_function(module_, def, std::move(init)));
}

ClassBuilder& ClassBuilder::static_method(const FunctionDef& def, FunctionInit init) {
    return set(def.name, builtin("staticmethod")(make_function(module_, def, std::move(init))));
}

ClassBuilder& ClassBuilder::class_method(const FunctionDef& def, FunctionInit init) {
    return set(def.name, builtin("classmethod")(make_function(module_, def, std::move(init))));
}

ClassBuilder& ClassBuilder::property(const FunctionDef& getter, FunctionInit getter_init,
                                     const FunctionDef* setter, FunctionInit setter_init) {
    py::object prop = builtin("property")(make_function(module_, getter, std::move(getter_init)));
    if (setter != nullptr)
        prop = prop.attr("setter")(make_function(module_, *setter, std::move(setter_init)));
    return set(getter.name, prop);
}

py::object ClassBuilder::build() {
    return metaclass_(name_, bases_, namespace_);
}

py::object make_exception(py::handle module, const char* name, py::handle base) {
    return ClassBuilder(module, name, py::make_tuple(base)).build();
}

}  // namespace qx
