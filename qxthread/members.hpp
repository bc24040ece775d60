// The members of qx_ThreadPool as the class reads in Python: each one's
// `def` line and docstring, and the body behind it (pool.cpp: life cycle;
// workers.cpp; results.cpp). qxthread.cpp puts them into the class in this
// order.
#pragma once

#include "qx/toolkit.hpp"

namespace qxthread {

inline constexpr qx::Def init_def{"def __init__(self, max_workers: int = 5, daemon: bool = False)"};
py::object init(qx::Args<init_def> args);

inline constexpr qx::Def set_group_exec_interval_def{
    "def setGroupExecInterval(self, group: int, time_interval: float)"};
py::object set_group_exec_interval(qx::Args<set_group_exec_interval_def> args);

inline constexpr qx::Def put_def{"def put(self, func: Callable, *args, **kwargs)"};
py::object put(qx::Args<put_def> args);

inline constexpr qx::Def start_def{"def start(self) -> None"};
py::object start(qx::Args<start_def> args);

inline constexpr qx::Def start_and_wait_def{"def startAndWait(self) -> list[any]"};
py::object start_and_wait(qx::Args<start_and_wait_def> args);

inline constexpr qx::Def map_def{
    "def map(self, func: Callable, *iterables, timeout: float | None = None) -> Iterator",
    "类似ThreadPoolExecutor.map的行为，返回迭代器"};
py::object map(qx::Args<map_def> args);

inline constexpr qx::Def result_generator_def{
    "def _result_generator(self, timeout: float | None = None) -> Iterator",
    "结果生成器，带超时控制"};
qx::Frame result_generator(qx::Args<result_generator_def> args);

inline constexpr qx::Def clear_def{"def clear(self)"};
py::object clear(qx::Args<clear_def> args);

inline constexpr qx::Def stop_any_way_def{"def stopAnyWay(self)", "更可靠的终止方法"};
py::object stop_any_way(qx::Args<stop_any_way_def> args);

inline constexpr qx::Def enter_def{"def __enter__(self)"};
py::object enter(qx::Args<enter_def> args);

inline constexpr qx::Def exit_def{"def __exit__(self, exc_type, exc_val, exc_tb)"};
py::object exit(qx::Args<exit_def> args);

inline constexpr qx::Def worker_def{"def _worker(self)"};
py::object worker(qx::Args<worker_def> args);

inline constexpr qx::Def process_task_def{"def _process_task(self, task)"};
py::object process_task(qx::Args<process_task_def> args);

inline constexpr qx::Def prepare_args_def{"def _prepare_args(self, *iterables)",
                                   "准备参数，支持标准库map风格的参数"};
py::object prepare_args(qx::Args<prepare_args_def> args);

}  // namespace qxthread
