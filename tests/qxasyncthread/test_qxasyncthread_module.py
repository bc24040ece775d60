"""The module's namespace and the class as Python sees it, compared with an
equivalent class written in Python."""
import asyncio
import enum
import inspect
import traceback

import pytest
from module_layout import assert_namespace

import qxasyncthread
from qxasyncthread import qx_asyerror, qx_asyncThreadPool, qx_asythread_status


# The same class frame written in Python: signatures, defaults, annotations
# and docstrings must match member by member.
class Reference:
    def __init__(self, max_workers: int = None, group: int = 0, time_interval: float = 0.0):
        pass

    def setGroupExecInterval(self, group: int, time_interval: float):
        """设置分组执行参数
        Args:
            group: 每组任务数，0表示禁用分组
            time_interval: 组间间隔秒数
        """

    @property
    def getStatus(self) -> qx_asythread_status:
        pass

    def put(self, func, *args, **kwargs):
        pass

    def __enter__(self):
        """上下文管理器入口，仅返回self不自动执行"""

    def __exit__(self, exc_type, exc_val, exc_tb):
        """上下文管理器出口，仅处理异常不自动执行"""

    def start(self) -> list:
        pass

    async def _execute_tasks(self, tasks):
        """执行任务组的内部方法"""

    def get_results(self):
        pass

    @classmethod
    def single_submit(cls, func, *args, **kwargs) -> any:
        pass

    def clear(self):
        pass

    def map(self, func, *args) -> list:
        pass


MEMBERS = [k for k in vars(Reference) if k not in ("__module__", "__dict__", "__weakref__", "__doc__", "__qualname__")]


def test_namespace_in_body_order():
    assert_namespace(qxasyncthread, ["asyncio", "enum", "__all__", "qx_asythread_status",
                                     "qx_asyerror", "qx_asyncThreadPool"])
    assert qxasyncthread.asyncio is asyncio and qxasyncthread.enum is enum
    assert qxasyncthread.__all__ == ["qx_asythread_status", "qx_asyncThreadPool"]


def test_star_import_leaves_the_error_class_out():
    ns = {}
    exec("from qxasyncthread import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == ["qx_asyncThreadPool",
                                                           "qx_asythread_status"]
    ns = {}
    exec("from qxasyncthread import qx_asyerror", ns)
    assert ns["qx_asyerror"] is qx_asyerror


def test_status_enum():
    assert issubclass(qx_asythread_status, enum.Enum)
    assert qx_asythread_status.__doc__ is None
    assert [(m.name, m.value) for m in qx_asythread_status] == [
        ("unstart", 0), ("running", 1), ("finish", 2)]
    assert qx_asythread_status(1) is qx_asythread_status.running
    assert type(qx_asythread_status.finish.value) is int
    ann = qx_asythread_status.__annotations__
    assert list(ann.items()) == [("unstart", int), ("running", int), ("finish", int)]

    class Same(enum.Enum):
        unstart: int = 0
        running: int = 1
        finish: int = 2

    assert list(vars(qx_asythread_status)) == list(vars(Same))


def test_error_class():
    assert qx_asyerror.__bases__ == (Exception,)
    assert qx_asyerror.__module__ == "qxasyncthread"
    assert qx_asyerror.__qualname__ == "qx_asyerror"
    assert qx_asyerror.__doc__ is None

    class Same(Exception):
        pass

    assert list(vars(qx_asyerror)) == list(vars(Same))
    e = qx_asyerror("message")
    assert isinstance(e, Exception) and str(e) == "message" and e.args == ("message",)


def test_pool_class_frame():
    assert qx_asyncThreadPool.__bases__ == (object,)
    assert type(qx_asyncThreadPool) is type
    assert qx_asyncThreadPool.__doc__ is None
    assert qx_asyncThreadPool.__module__ == "qxasyncthread"
    own = [k for k in vars(qx_asyncThreadPool)
           if k not in ("__module__", "__dict__", "__weakref__", "__doc__")]
    assert own == MEMBERS and len(own) == 12


@pytest.mark.parametrize("name", MEMBERS)
def test_member_matches_python_definition(name):
    ours, ref = vars(qx_asyncThreadPool)[name], vars(Reference)[name]
    if isinstance(ref, (property, classmethod)):
        assert type(ours) is type(ref)
    else:
        assert callable(ours) and hasattr(ours, "__get__")
    if isinstance(ref, property):
        assert ours.fset is None and ours.fdel is None
        ours, ref = ours.fget, ref.fget
    elif isinstance(ref, classmethod):
        ours, ref = ours.__func__, ref.__func__
    assert ours.__name__ == ref.__name__
    assert ours.__qualname__ == ref.__qualname__.replace("Reference", "qx_asyncThreadPool")
    assert ours.__module__ == "qxasyncthread"
    assert ours.__doc__ == ref.__doc__
    assert ours.__defaults__ == ref.__defaults__
    assert ours.__kwdefaults__ == ref.__kwdefaults__
    assert ours.__annotations__ == ref.__annotations__
    assert inspect.signature(ours) == inspect.signature(ref)
    assert inspect.iscoroutinefunction(ours) == inspect.iscoroutinefunction(ref)
    assert inspect.isgeneratorfunction(ours) is False


def test_exact_docstrings_and_annotation_objects():
    doc = qx_asyncThreadPool.setGroupExecInterval.__doc__
    assert doc.split("\n") == ["设置分组执行参数", " " * 8 + "Args:",
                               " " * 12 + "group: 每组任务数，0表示禁用分组",
                               " " * 12 + "time_interval: 组间间隔秒数", " " * 8]
    assert qx_asyncThreadPool.__init__.__defaults__ == (None, 0, 0.0)
    assert qx_asyncThreadPool.map.__annotations__ == {"return": list}
    assert qx_asyncThreadPool.getStatus.fget.__annotations__["return"] is qx_asythread_status
    assert qx_asyncThreadPool.single_submit.__func__.__annotations__ == {"return": any}
    # A fresh dict per function, as each def makes one.
    assert qx_asyncThreadPool.start.__annotations__ is not qx_asyncThreadPool.map.__annotations__


def test_get_status_is_read_only():
    pool = qx_asyncThreadPool()
    assert isinstance(qx_asyncThreadPool.getStatus, property)
    with pytest.raises(AttributeError):
        pool.getStatus = qx_asythread_status.finish
    with pytest.raises(AttributeError):
        del pool.getStatus


def test_execute_tasks_is_a_coroutine_function():
    method = qx_asyncThreadPool._execute_tasks
    for f in (method, qx_asyncThreadPool()._execute_tasks):
        assert inspect.iscoroutinefunction(f) and asyncio.iscoroutinefunction(f)
    # Calling it runs none of the body: the object has no pool attributes.
    coro = method(object(), [])
    assert asyncio.iscoroutine(coro)
    assert coro.__name__ == "_execute_tasks"
    assert coro.__qualname__ == "qx_asyncThreadPool._execute_tasks"
    assert coro.cr_code.co_flags & inspect.CO_COROUTINE
    assert not coro.cr_running and not coro.cr_suspended
    # Driving it runs the body, which then finds no max_workers.
    with pytest.raises(AttributeError, match="max_workers"):
        coro.send(None)
    for name in ("start", "map", "put", "clear"):
        assert not inspect.iscoroutinefunction(getattr(qx_asyncThreadPool, name))


def test_execute_tasks_awaited_from_own_coroutine():
    pool = qx_asyncThreadPool(2)

    async def double(x):
        return 2 * x

    async def main():
        return await pool._execute_tasks([double(1), double(2)])

    assert asyncio.run(main()) == [2, 4]
    assert pool.getStatus is qx_asythread_status.unstart


def _running_coroutines():
    return {t.get_coro().__qualname__: t.get_coro() for t in asyncio.all_tasks()}


@pytest.mark.parametrize("max_workers", [3, None])
def test_local_coroutines_of_start_and_map(max_workers):
    seen = []

    async def look(*_):
        seen.append(_running_coroutines())

    pool = qx_asyncThreadPool()
    pool.max_workers = max_workers
    pool.put(look)
    pool.start()
    pool.map(look, 1)
    start_names, map_names = seen
    assert "qx_asyncThreadPool.start.<locals>._in" in start_names
    assert "qx_asyncThreadPool.map.<locals>._in" in map_names
    sem_task = "qx_asyncThreadPool._execute_tasks.<locals>.sem_task"
    assert (sem_task in start_names) == (max_workers is not None)
    assert (sem_task in map_names) == (max_workers is not None)
    for coro in list(start_names.values()) + list(map_names.values()):
        assert asyncio.iscoroutine(coro)
    inner = start_names["qx_asyncThreadPool.start.<locals>._in"]
    assert inner.__name__ == "_in" and inner.cr_code.co_name == "_in"
    assert inner.cr_code.co_flags & inspect.CO_COROUTINE


def test_local_coroutine_of_single_submit():
    async def look():
        return _running_coroutines()

    names = qx_asyncThreadPool.single_submit(look)
    main = names["qx_asyncThreadPool.single_submit.<locals>._main"]
    assert main.__name__ == "_main" and asyncio.iscoroutine(main)


def test_tracebacks_name_the_local_coroutines():
    async def bad():
        raise ValueError("bad")

    def not_a_coroutine():
        raise LookupError("refused")

    pool = qx_asyncThreadPool()
    with pytest.raises(qx_asyerror) as info:
        pool.map(bad, [()])
    names = [f.name for f in traceback.extract_tb(info.value.__context__.__traceback__)]
    assert "qx_asyncThreadPool.map.<locals>._in" in names

    pool.put(not_a_coroutine)
    with pytest.raises(qx_asyerror) as info:
        pool.start()
    names = [f.name for f in traceback.extract_tb(info.value.__context__.__traceback__)]
    assert "qx_asyncThreadPool.start.<locals>._in" in names
    assert names[-1] == "not_a_coroutine"

    async def raising():
        raise KeyError("k")

    with pytest.raises(KeyError) as info:
        qx_asyncThreadPool.single_submit(raising)
    names = [f.name for f in traceback.extract_tb(info.value.__traceback__)]
    assert "qx_asyncThreadPool.single_submit.<locals>._main" in names


def test_never_awaited_warning_names_the_local_coroutine():
    pool = qx_asyncThreadPool()

    async def main():
        with pytest.warns(RuntimeWarning,
                          match=r"coroutine 'qx_asyncThreadPool\.start\.<locals>\._in' was never awaited"):
            with pytest.raises(qx_asyerror):
                pool.start()

    asyncio.run(main())
