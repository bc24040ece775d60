// qxencryption: a module with nothing in it but an empty __all__.
#include "qx/attributes.hpp"
#include "qx/toolkit.hpp"

namespace {

void body(py::module_& module) { qx::set_attr<"__all__">(module, py::list()); }

}  // namespace

QX_MODULE(qxencryption, body)
