import enum
import queue
import threading
import time
from collections.abc import Iterable, Mapping
from types import TracebackType
from typing import Any, Callable, Iterator, Literal, ParamSpec, Self

_P = ParamSpec("_P")

__all__ = ["ThreadPoolStatus", "qx_ThreadPool"]

class ThreadPoolStatus(enum.Enum):
    unstarted = 0
    running = 1
    finished = 2
    terminated = 3

class qx_ThreadPool:
    max_workers: int
    daemon: bool
    status: ThreadPoolStatus
    task_count: int
    task_finished_count: int
    task_unfinished_count: int
    _task_queue: queue.Queue[Any]
    _result_queue: queue.Queue[Any]
    _workers: list[threading.Thread]
    _stop_event: threading.Event
    _group_size: int
    _group_interval: float
    _lock: threading.Lock
    def __init__(self, max_workers: int = 5, daemon: bool = False) -> None: ...
    def setGroupExecInterval(self, group: int, time_interval: float) -> None: ...
    def put(self, func: Callable[_P, object], *args: _P.args, **kwargs: _P.kwargs) -> None: ...
    def start(self) -> None: ...
    # A task's item is what it returned or the exception it raised.
    def startAndWait(self) -> list[Any]: ...
    # The items are those of every counted task, tasks put before the call
    # included, so they are not only func's results.
    def map(self, func: Callable[..., object], *iterables: Iterable[object], timeout: float | None = None) -> Iterator[Any]: ...
    def _result_generator(self, timeout: float | None = None) -> Iterator[Any]: ...
    def clear(self) -> None: ...
    def stopAnyWay(self) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(
        self, exc_type: type[BaseException] | None, exc_val: BaseException | None, exc_tb: TracebackType | None
    ) -> Literal[False]: ...
    def _worker(self) -> None: ...
    def _process_task(self, task: tuple[Callable[..., object], Iterable[object], Mapping[str, object]]) -> None: ...
    def _prepare_args(self, *iterables: Iterable[object]) -> list[tuple[Any, ...]]: ...
