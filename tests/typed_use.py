"""Typed code that uses every public name of the package, for a type checker
to read under its strictest settings (test_stubs.py runs mypy --strict on it).
It is checked, never run."""

import asyncio
import re
from typing import Any, Iterator

import qxencryption
from PyQt5.QtCore import QRect
from PyQt5.QtWidgets import QMainWindow, QWidget
from qxasyncthread import qx_asyerror, qx_asyncThreadPool, qx_asythread_status
from qxcontainer import remove_list_dunplicates
from qxpostgre.dbstates import Commit_Status, Isolation_Status, Sql_Status
from qxpostgre.qxpostgre import qx_postgresql
from qxpyqt5 import get_center_screenGeometry, qx_qthread, setAntiScreenShot
from qxregular import InputValidator
from qxthread import ThreadPoolStatus, qx_ThreadPool


def add(a: int, b: int) -> int:
    return a + b


async def twice(x: int) -> int:
    await asyncio.sleep(0)
    return 2 * x


async def joined(a: str, *, sep: str = "") -> str:
    return a + sep


def use_thread_pool() -> None:
    pool = qx_ThreadPool(max_workers=4, daemon=True)
    pool.setGroupExecInterval(2, 0.5)
    pool.put(add, 1, b=2)
    pool.start()
    results: list[Any] = pool.startAndWait()
    pool.clear()
    items: Iterator[Any] = pool.map(add, [1, 2], [3, 4], timeout=1.5)
    pool.stopAnyWay()
    status: ThreadPoolStatus = pool.status
    counts: list[int] = [pool.task_count, pool.task_finished_count, pool.task_unfinished_count]
    settings: tuple[int, bool] = (pool.max_workers, pool.daemon)
    with qx_ThreadPool() as same:
        same.put(print, "done")
    print(results, list(items), status is ThreadPoolStatus.finished, counts, settings,
          [ThreadPoolStatus.unstarted, ThreadPoolStatus.running, ThreadPoolStatus.terminated])


def use_async_pool() -> None:
    pool = qx_asyncThreadPool(max_workers=3, group=2, time_interval=0.1)
    pool.setGroupExecInterval(0, 0.0)
    pool.put(twice, 4)
    pool.put(joined, "a", sep="-")
    status: qx_asythread_status = pool.getStatus
    results: list[Any] = pool.start()
    stored: Any = pool.get_results()
    doubled: list[int | BaseException] = pool.map(twice, 1, 2, 3)
    one: int = qx_asyncThreadPool.single_submit(twice, 5)
    text: str = pool.single_submit(joined, "b", sep="+")
    pool.clear()
    limit: int = pool.max_workers
    with qx_asyncThreadPool() as same:
        same.put(twice, 1)
    try:
        pool.setGroupExecInterval(-1, 0.0)
    except qx_asyerror as error:
        print(error.args)
    print(status is qx_asythread_status.unstart, results, stored, doubled, one, text, limit,
          [qx_asythread_status.running, qx_asythread_status.finish])


def use_connection(password: str) -> None:
    qx_postgresql.set_pool_debug(True)
    qx_postgresql.initialize_pool(minconn=1, maxconn=4, host="127.0.0.1", port=5432, user="u",
                                  password=password, dbname="postgres", debug=False)
    qx_postgresql.start_healthcheckthread(interval=5.0)
    qx_postgresql.stop_healthcheckthread()
    qx_postgresql.close_pool()
    db = qx_postgresql(host="127.0.0.1", port=5432, user="u", password=password, charset="utf8",
                       debug=False, use_pool=True)
    db.set_connect_debug(True)
    other: qx_postgresql | None = qx_postgresql.getInstance(None, host="h", port=1, user="u",
                                                            password=password)
    db.connect_server(Commit_Status.manual_commit)
    db.setup("shop", is_start_transaction=True)
    db.use_database("shop")
    answer: str | list[tuple[Any, ...]] | None = db.exec_cmd("\\dt")
    rows: list[tuple[Any, ...]] | None = db.exec_language("SELECT %s", params=(1,), fetch=True)
    named: list[tuple[Any, ...]] | None = db.exec_language("SELECT %(n)s", {"n": 1})
    level: Isolation_Status | None = db.isolation
    db.isolation = Isolation_Status.serializable
    picked: list[tuple[Any, ...]] | None = db.quick_select("items", limit=10)
    mode: Commit_Status = db.commit_status
    db.commit_status = Commit_Status.auto_commit
    current: str | None = db.current_db
    db.current_db = "postgres"
    db.startTransAction()
    db.commit()
    db.rollback()
    state: Sql_Status = db.connect_status
    flags: list[bool] = [db.exists_db("shop"), db.exists_table("items", schema="public"),
                         db.exists_view("v", "public")]
    db.create_database("shop2")
    names: list[str] = db.showDatabases() + db.showViews() + db.showTables()
    db.drop_table("items")
    db.drop_database("shop2")
    db.drop_view("v")
    hashed: str = db.getEncryAccountPassword("u")
    db.resetPassword("new", username="u", require_old_password=True, old_password=password)
    created: list[bool] = [db.createAdminAccount("a", "pw"), db.createOnlyReadAccount("r", "pw"),
                           db.createDefaultAccount("d", "pw"), db.deleteAccountAnyWay("d")]
    accounts: list[tuple[str, bool, dict[str, bool | list[str]]]] = db.showAllAccountWithPermission()
    qx_postgresql.print_as_table(accounts, headers=["name", "superuser", "flags"])
    db.print_as_table(names)
    db.disconnect_server()
    with qx_postgresql(host="127.0.0.1", user="u", password=password) as same:
        same.connect_server()
    settings: tuple[str | None, int, str | None, bool, bool] = (
        db.host, db.port, db.user, db.debug, db.use_pool)
    print(other, answer, rows, named, level, picked, mode, current, state, flags, hashed, created,
          settings, Sql_Status.unconnected, Sql_Status.connected, Sql_Status.disconnected,
          Isolation_Status.read_uncommitted, Isolation_Status.read_committed,
          Isolation_Status.repeatable_read)


def use_utilities(window: QMainWindow, widget: QWidget) -> None:
    placed: QRect | None = get_center_screenGeometry(window)
    sized: QRect | None = get_center_screenGeometry(widget, width=800, height=600)
    setAntiScreenShot(widget)
    setAntiScreenShot(int(window.winId()))
    empty = qx_qthread()
    patterns: list[str] = [InputValidator.getEmailRegular(), InputValidator.getUsernameRegular(),
                           InputValidator.getPasswordRegular(), InputValidator.getPhoneRegular()]
    checks: list[bool] = [InputValidator.validate("a@b.cd", patterns[0]),
                          InputValidator.validate(b"12345", re.compile(rb"\d+"))]
    values = [3, 1, 3]
    remove_list_dunplicates(values)
    exported: list[str] = qxencryption.__all__
    print(placed, sized, empty, checks, values, exported)
