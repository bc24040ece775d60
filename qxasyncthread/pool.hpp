// qxasyncthread: the pieces of qx_asyncThreadPool shared by its source files.
#pragma once

#include "qx/toolkit.hpp"

namespace qxasync {

// Members that keep the task list, the group settings and the state.
py::object init(qx::Call& c);
py::object set_group_exec_interval(qx::Call& c);
py::object get_status(qx::Call& c);
py::object put(qx::Call& c);
py::object enter(qx::Call& c);
py::object exit(qx::Call& c);
py::object get_results(qx::Call& c);
py::object clear(qx::Call& c);

// Members that run tasks, each on a fresh event loop.
py::object start(qx::Call& c);
qx::Frame execute_tasks(qx::Call c);
py::object single_submit(qx::Call& c);
py::object map(qx::Call& c);

// A member of qx_asythread_status, looked up in the module when called.
py::object status(const qx::Call& c, const char* member);
// `pool._status == qx_asythread_status.running`.
bool is_running(const qx::Call& c, py::handle pool);
// The error every refused operation raises while a run is in progress.
[[noreturn]] void refuse_while_running(const qx::Call& c);

}  // namespace qxasync
