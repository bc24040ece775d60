// Helpers of the command layer's statement runners.
#pragma once

#include "support.hpp"

namespace qxpg {

// print(prefix, error) while the object's switch is on, for the errors an
// `except Exception` would catch.
inline void report_error(py::handle self, const char* prefix, const py::error_already_set& error) {
    if (qx::matches(error, PyExc_Exception) && truthy(self.attr("debug")))
        qx::builtin("print")(prefix, error.value());
}

}  // namespace qxpg
