# mypy: implicit-optional
# (max_workers is annotated `int` with the default None, as the runtime has it.)
import asyncio
import enum
from collections.abc import Awaitable, Callable, Iterable
from types import TracebackType
from typing import Any, Literal, ParamSpec, Self, TypeVar

_P = ParamSpec("_P")
_T = TypeVar("_T")

__all__ = ["qx_asythread_status", "qx_asyncThreadPool"]

class qx_asythread_status(enum.Enum):
    unstart: int = 0
    running: int = 1
    finish: int = 2

class qx_asyerror(Exception): ...

class qx_asyncThreadPool:
    max_workers: int
    _status: qx_asythread_status
    _asythreads: list[Any]
    _results: Any
    _group_size: int
    _group_interval: float
    def __init__(self, max_workers: int = None, group: int = 0, time_interval: float = 0.0) -> None: ...
    def setGroupExecInterval(self, group: int, time_interval: float) -> None: ...
    @property
    def getStatus(self) -> qx_asythread_status: ...
    def put(self, func: Callable[_P, Awaitable[object]], *args: _P.args, **kwargs: _P.kwargs) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(
        self, exc_type: type[BaseException] | None, exc_val: BaseException | None, exc_tb: TracebackType | None
    ) -> Literal[False]: ...
    # One item per registered task: its result or the exception it raised.
    def start(self) -> list[Any]: ...
    # gather keeps the exception a task raised as that task's item.
    async def _execute_tasks(self, tasks: Iterable[Awaitable[_T]]) -> list[_T | BaseException]: ...
    # Whatever _results holds: None unless a caller assigned it.
    def get_results(self) -> Any: ...
    @classmethod
    def single_submit(cls, func: Callable[_P, Awaitable[_T]], *args: _P.args, **kwargs: _P.kwargs) -> _T: ...
    def clear(self) -> None: ...
    # A task's Exception makes map raise; a BaseException that is not one
    # (a cancelled task) stays in the list as the task's item.
    def map(self, func: Callable[..., Awaitable[_T]], *args: object) -> list[_T | BaseException]: ...
