// The members of qx_asyncThreadPool as the class reads in Python: each one's
// `def` line and docstring, and the body behind it (config.cpp: task list,
// settings and state; runs.cpp: the runs). qxasyncthread.cpp puts them into
// the class in this order.
#pragma once

#include "qx/toolkit.hpp"

namespace qxasync {

inline constexpr qx::Def init_def{
    "def __init__(self, max_workers: int = None, group: int = 0, time_interval: float = 0.0)"};
py::object init(qx::Args<init_def> a);

inline constexpr qx::Def set_group_exec_interval_def{
    "def setGroupExecInterval(self, group: int, time_interval: float)",
    "设置分组执行参数\n"
    "        Args:\n"
    "            group: 每组任务数，0表示禁用分组\n"
    "            time_interval: 组间间隔秒数\n"
    "        "};
py::object set_group_exec_interval(qx::Args<set_group_exec_interval_def> a);

// A property.
inline constexpr qx::Def get_status_def{"def getStatus(self) -> qx_asythread_status"};
py::object get_status(qx::Args<get_status_def> a);

inline constexpr qx::Def put_def{"def put(self, func, *args, **kwargs)"};
py::object put(qx::Args<put_def> a);

inline constexpr qx::Def enter_def{"def __enter__(self)", "上下文管理器入口，仅返回self不自动执行"};
py::object enter(qx::Args<enter_def> a);

inline constexpr qx::Def exit_def{"def __exit__(self, exc_type, exc_val, exc_tb)",
                                  "上下文管理器出口，仅处理异常不自动执行"};
py::object exit(qx::Args<exit_def> a);

inline constexpr qx::Def start_def{"def start(self) -> list"};
py::object start(qx::Args<start_def> a);

inline constexpr qx::Def execute_tasks_def{"async def _execute_tasks(self, tasks)",
                                           "执行任务组的内部方法"};
qx::Frame execute_tasks(qx::Args<execute_tasks_def> a);

inline constexpr qx::Def get_results_def{"def get_results(self)"};
py::object get_results(qx::Args<get_results_def> a);

// A class method.
inline constexpr qx::Def single_submit_def{"def single_submit(cls, func, *args, **kwargs) -> any"};
py::object single_submit(qx::Args<single_submit_def> a);

inline constexpr qx::Def clear_def{"def clear(self)"};
py::object clear(qx::Args<clear_def> a);

inline constexpr qx::Def map_def{"def map(self, func, *args) -> list"};
py::object map(qx::Args<map_def> a);

}  // namespace qxasync
