// qxencryption: a module with nothing in it but an empty __all__.
#include "qx/toolkit.hpp"

namespace {

void body(py::module_& module) {
    module.attr("__all__") = py::list();
}

}  // namespace

QX_MODULE(qxencryption, body)
