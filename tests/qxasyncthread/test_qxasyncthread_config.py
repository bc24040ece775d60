"""Construction, group settings, task list, state and the context manager."""
import pytest

from qxasyncthread import qx_asyerror, qx_asyncThreadPool, qx_asythread_status as S

RUNNING_MESSAGE = "Exist Task is Running, Start Failed"


async def noop():
    return None


def test_defaults():
    pool = qx_asyncThreadPool()
    assert list(vars(pool).items()) == [
        ("max_workers", 5), ("_status", S.unstart), ("_asythreads", []), ("_results", None),
        ("_group_size", 0), ("_group_interval", 0.0)]
    assert pool.getStatus is S.unstart
    assert pool.get_results() is None


@pytest.mark.parametrize("given, stored", [(None, 5), (0, 0), (-2, -2), (7, 7)])
def test_max_workers_only_none_is_replaced(given, stored):
    assert qx_asyncThreadPool(given).max_workers == stored


def test_constructor_accepts_negative_settings_unchecked():
    pool = qx_asyncThreadPool(3, -3, -1.0)
    assert (pool._group_size, pool._group_interval) == (-3, -1.0)


@pytest.mark.parametrize("group, interval, message", [
    (-1, -1, "Group size cannot be negative"),
    (-1, 1.0, "Group size cannot be negative"),
    (2, -0.5, "Time interval cannot be negative"),
])
def test_set_group_refuses_negative_values_and_changes_nothing(group, interval, message):
    pool = qx_asyncThreadPool(2, 4, 1.5)
    with pytest.raises(qx_asyerror) as info:
        pool.setGroupExecInterval(group, interval)
    assert info.value.args == (message,)
    assert info.value.__context__ is None
    assert (pool._group_size, pool._group_interval) == (4, 1.5)


def test_set_group_stores_values_in_any_state():
    pool = qx_asyncThreadPool()
    for state in S:
        pool._status = state
        assert pool.setGroupExecInterval(0, 2.5) is None
        assert (pool._group_size, pool._group_interval) == (0, 2.5)
        assert pool.getStatus is state


def test_set_group_lets_a_failed_comparison_through():
    pool = qx_asyncThreadPool()
    with pytest.raises(TypeError):
        pool.setGroupExecInterval("2", 1.0)
    with pytest.raises(TypeError):
        pool.setGroupExecInterval(2, None)
    assert (pool._group_size, pool._group_interval) == (0, 0.0)


def test_put_records_entries_without_checks():
    pool = qx_asyncThreadPool()
    tasks = pool._asythreads
    assert pool.put(noop) is None
    assert pool.put(42, 1, 2, key="v") is None  # not callable: shows only in a run
    pool._status = S.running
    pool.put(noop, 3)  # allowed while running
    assert pool._asythreads is tasks
    assert tasks == [[noop, (), {}], [42, (1, 2), {"key": "v"}], [noop, (3,), {}]]
    assert all(type(e) is list and type(e[1]) is tuple and type(e[2]) is dict for e in tasks)
    assert pool.getStatus is S.running and pool._group_size == 0


def test_clear_resets_tasks_state_and_groups_but_not_max_workers():
    pool = qx_asyncThreadPool(3, 2, 0.5)
    tasks = pool._asythreads
    pool.put(noop)
    pool._results = "kept"
    pool._status = S.finish
    assert pool.clear() is None
    assert pool._asythreads is tasks and tasks == []
    assert pool.getStatus is S.unstart
    assert pool._group_size == 0 and type(pool._group_size) is int
    assert pool._group_interval == 0.0 and type(pool._group_interval) is float
    assert pool.max_workers == 3 and pool._results == "kept"


def test_clear_refused_while_running():
    pool = qx_asyncThreadPool(3, 2, 0.5)
    pool.put(noop)
    pool._status = S.running
    with pytest.raises(qx_asyerror) as info:
        pool.clear()
    assert info.value.args == (RUNNING_MESSAGE,) and info.value.__context__ is None
    assert len(pool._asythreads) == 1 and pool.getStatus is S.running
    assert (pool._group_size, pool._group_interval) == (2, 0.5)


def test_context_manager_binds_the_pool_and_runs_nothing():
    pool = qx_asyncThreadPool()
    pool.put(noop)
    with pool as bound:
        assert bound is pool
    assert pool.getStatus is S.unstart and len(pool._asythreads) == 1


@pytest.mark.parametrize("state, after", [(S.running, S.finish), (S.unstart, S.unstart),
                                          (S.finish, S.finish)])
def test_leaving_with_an_exception_ends_a_running_pool(state, after):
    pool = qx_asyncThreadPool()
    with pytest.raises(KeyError):
        with pool:
            pool._status = state
            raise KeyError("left")
    assert pool.getStatus is after


def test_leaving_normally_keeps_running_state():
    pool = qx_asyncThreadPool()
    with pool:
        pool._status = S.running
    assert pool.getStatus is S.running
    assert pool.__exit__(None, None, None) is False
    assert pool.__exit__(ValueError, ValueError(), None) is False
    assert pool.getStatus is S.finish


def test_pools_are_independent():
    a, b = qx_asyncThreadPool(1), qx_asyncThreadPool(2)
    a.put(noop)
    a.setGroupExecInterval(3, 1.0)
    assert b._asythreads == [] and b._group_size == 0 and b.max_workers == 2
