"""The module namespace, the status enum and the member table of the pool,
compared with a Python twin of the same class."""
import enum
import inspect
import queue
import threading
import time
import types
import typing
from typing import Callable, Iterator

import pytest

import qxthread
from qxthread import ThreadPoolStatus, qx_ThreadPool


def test_namespace_and_all():
    assert qxthread.threading is threading
    assert qxthread.time is time
    assert qxthread.enum is enum
    assert qxthread.queue is queue
    assert qxthread.Callable is typing.Callable
    assert qxthread.Iterator is typing.Iterator
    assert qxthread.__all__ == ["ThreadPoolStatus", "qx_ThreadPool"]
    assert qxthread.__doc__ is None
    assert qxthread.__cached__ is None
    assert "__builtins__" in vars(qxthread)
    names = [n for n in vars(qxthread) if not n.startswith("__")]
    assert names == ["threading", "time", "enum", "queue", "Callable", "Iterator",
                     "ThreadPoolStatus", "qx_ThreadPool"]


def test_star_import_binds_exactly_the_two_names():
    ns = {}
    exec("from qxthread import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == ["ThreadPoolStatus", "qx_ThreadPool"]


class TwinStatus(enum.Enum):
    unstarted = 0
    running = 1
    finished = 2
    terminated = 3


def test_status_enum():
    assert issubclass(ThreadPoolStatus, enum.Enum)
    assert type(ThreadPoolStatus) is type(enum.Enum)
    assert [(m.name, m.value) for m in ThreadPoolStatus] == [
        ("unstarted", 0), ("running", 1), ("finished", 2), ("terminated", 3)]
    assert all(type(m.value) is int for m in ThreadPoolStatus)
    assert ThreadPoolStatus(3) is ThreadPoolStatus.terminated
    assert ThreadPoolStatus(1) is ThreadPoolStatus.running
    assert ThreadPoolStatus.__module__ == "qxthread"
    assert ThreadPoolStatus.__qualname__ == "ThreadPoolStatus"
    assert ThreadPoolStatus.__doc__ == TwinStatus.__doc__
    own = {k for k in vars(ThreadPoolStatus) if not k.startswith("_")}
    assert own == {k for k in vars(TwinStatus) if not k.startswith("_")}


def _twin():
    """The pool's member table written as Python."""

    def __init__(self, max_workers: int = 5, daemon: bool = False): ...
    def setGroupExecInterval(self, group: int, time_interval: float): ...
    def put(self, func: Callable, *args, **kwargs): ...
    def start(self) -> None: ...
    def startAndWait(self) -> list[any]: ...

    def map(self, func: Callable, *iterables, timeout: float | None = None) -> Iterator:
        """类似ThreadPoolExecutor.map的行为，返回迭代器"""

    def _result_generator(self, timeout: float | None = None) -> Iterator:
        """结果生成器，带超时控制"""
        yield

    def clear(self): ...

    def stopAnyWay(self):
        """更可靠的终止方法"""

    def __enter__(self): ...
    def __exit__(self, exc_type, exc_val, exc_tb): ...
    def _worker(self): ...
    def _process_task(self, task): ...

    def _prepare_args(self, *iterables):
        """准备参数，支持标准库map风格的参数"""

    members = dict(locals())
    ns = {"__module__": "qxthread", "__qualname__": "qx_ThreadPool"}
    for name, f in members.items():
        f.__qualname__ = "qx_ThreadPool." + name
        ns[name] = f
    return type("qx_ThreadPool", (), ns)


TWIN = _twin()
MEMBERS = [k for k in vars(TWIN) if not k.startswith("__") or k in ("__init__", "__enter__", "__exit__")]
MEMBERS = [k for k in MEMBERS if k not in ("__module__", "__qualname__", "__dict__", "__weakref__", "__doc__")]


def test_class_frame():
    assert type(qx_ThreadPool) is type
    assert qx_ThreadPool.__bases__ == (object,)
    assert qx_ThreadPool.__doc__ is None
    assert qx_ThreadPool.__module__ == "qxthread"
    assert qx_ThreadPool.__qualname__ == "qx_ThreadPool"
    assert list(vars(qx_ThreadPool)) == list(vars(TWIN))
    assert len(MEMBERS) == 14


@pytest.mark.parametrize("name", MEMBERS)
def test_member_matches_python_twin(name):
    ours, twin = vars(qx_ThreadPool)[name], vars(TWIN)[name]
    assert inspect.signature(ours) == inspect.signature(twin)
    assert ours.__defaults__ == twin.__defaults__
    assert ours.__kwdefaults__ == twin.__kwdefaults__
    assert list(ours.__annotations__.items()) == list(twin.__annotations__.items())
    assert ours.__doc__ == twin.__doc__
    assert ours.__qualname__ == twin.__qualname__
    assert ours.__module__ == "qxthread"
    assert inspect.isgeneratorfunction(ours) == inspect.isgeneratorfunction(twin)
    assert inspect.isfunction(ours) or callable(ours)


def test_annotation_objects():
    ann = qx_ThreadPool.startAndWait.__annotations__
    assert list(ann) == ["return"]
    assert isinstance(ann["return"], types.GenericAlias)
    assert ann["return"].__origin__ is list and ann["return"].__args__ == (any,)
    timeout = qx_ThreadPool.map.__annotations__["timeout"]
    assert isinstance(timeout, types.UnionType) and timeout.__args__ == (float, type(None))
    assert qx_ThreadPool.map.__kwdefaults__ == {"timeout": None}
    assert qx_ThreadPool.__init__.__defaults__ == (5, False)
    assert qx_ThreadPool._result_generator.__defaults__ == (None,)


def test_result_generator_reads_nothing_until_advanced():
    gen = qx_ThreadPool._result_generator(object())
    assert inspect.isgenerator(gen) or hasattr(gen, "throw")
    with pytest.raises(AttributeError, match="task_count"):
        next(gen)


def test_methods_bind_and_report_argument_errors():
    with pytest.raises(TypeError, match=r"setGroupExecInterval\(\) missing 1 required positional"):
        qx_ThreadPool().setGroupExecInterval(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
        qx_ThreadPool(nope=1)


def test_globals_are_looked_up_at_call_time(monkeypatch):
    made = []

    class RecordingQueue(queue.Queue):
        def __init__(self):
            super().__init__()
            made.append(self)

    class RecordingThread(threading.Thread):
        pass

    fake_queue = types.SimpleNamespace(Queue=RecordingQueue, Empty=queue.Empty)
    fake_threading = types.SimpleNamespace(Thread=RecordingThread, Event=threading.Event,
                                           Lock=threading.Lock,
                                           current_thread=threading.current_thread)
    monkeypatch.setattr(qxthread, "queue", fake_queue)
    monkeypatch.setattr(qxthread, "threading", fake_threading)
    pool = qx_ThreadPool(2)
    assert made == [pool._task_queue, pool._result_queue]
    for i in range(5):
        pool.put(abs, -i)
    assert sorted(pool.startAndWait()) == [0, 1, 2, 3, 4]
    assert all(type(t) is RecordingThread for t in pool._workers)
    pool.stopAnyWay()


def test_status_enum_is_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(qxthread, "ThreadPoolStatus", TwinStatus)
    pool = qx_ThreadPool(1)
    assert pool.status is TwinStatus.unstarted
    pool.put(abs, -1)
    assert pool.startAndWait() == [1]
    pool.stopAnyWay()
    assert pool.status is TwinStatus.terminated


@pytest.mark.parametrize("missing, made", [
    ("queue", ["max_workers", "daemon", "status", "task_count", "task_finished_count",
               "task_unfinished_count"]),
    ("threading", ["max_workers", "daemon", "status", "task_count", "task_finished_count",
                   "task_unfinished_count", "_task_queue", "_result_queue", "_workers"]),
])
def test_init_looks_each_global_up_where_it_is_used(monkeypatch, missing, made):
    monkeypatch.delattr(qxthread, missing)
    pool = qx_ThreadPool.__new__(qx_ThreadPool)
    with pytest.raises(NameError, match=f"name '{missing}' is not defined"):
        pool.__init__()
    assert list(vars(pool)) == made
