// qxasyncthread: the pieces of qx_asyncThreadPool shared by its source files.
#pragma once

#include "members.hpp"
#include "qx/attributes.hpp"

namespace qxasync {

using namespace qx::literals;

// A member of qx_asythread_status, looked up in the module when called.
py::object status(const qx::Call& c, py::handle member);
// `pool._status == qx_asythread_status.running`.
bool is_running(const qx::Call& c, py::handle pool);
// The error every refused operation raises while a run is in progress.
[[noreturn]] void refuse_while_running(const qx::Call& c);

}  // namespace qxasync
