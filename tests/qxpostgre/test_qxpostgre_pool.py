"""The class-level pool: set-up and its keywords, closing, the health-check
thread with all its messages, and the pool shared by several threads."""

import contextlib
import random
import threading
import time

import psycopg2
import psycopg2.pool
import pytest

from bounded_waits import wait_until
from qxpostgre.qxpostgre import qx_postgresql

THREAD_NAME = "PGConnectionPoolHealthCheck"


def backend_pids(pool):
    return [conn.info.backend_pid for conn in pool._pool + list(pool._used.values())]


def shown(pool):
    """The keywords as the set-up prints them."""
    return {k: v for k, v in pool._kwargs.items() if k != "password"}


def terminate(pg_admin, pids):
    with pg_admin.cursor() as cursor:
        cursor.execute("SELECT pg_terminate_backend(pid) FROM unnest(%s) AS pid", (pids,))


@contextlib.contextmanager
def checking(cls, interval):
    """The health check of `cls` running, with its messages on."""
    cls.debug = True
    cls.start_healthcheckthread(interval)
    try:
        yield
    finally:
        cls.stop_healthcheckthread()


# ---------------------------------------------------------------- set-up

def test_set_pool_debug(class_state, capsys):
    class_state.set_pool_debug(True)
    assert class_state.debug is True
    assert capsys.readouterr().out == "已启用连接池调试模式 (cls.debug = True)\n"
    class_state.set_pool_debug("yes")         # stored unchanged
    assert capsys.readouterr().out == "已启用连接池调试模式 (cls.debug = yes)\n"
    class_state.set_pool_debug(0)
    assert class_state.debug == 0 and capsys.readouterr().out == ""


def test_parameters_are_stored_before_the_build(class_state, login, capsys):
    class_state.set_pool_debug(True)
    capsys.readouterr()
    # No dbname: libpq's default database, the user's name, does not exist.
    del login["port"]
    login["host"] = "127.0.0.1"
    with pytest.raises(psycopg2.Error):
        class_state.initialize_pool(**login)
    params = class_state._connection_params
    assert list(params.items()) == [("minconn", 1), ("maxconn", 10), ("debug", False),
                                    ("host", "127.0.0.1"), ("user", login["user"]),
                                    ("password", login["password"]), ("port", 5432)]
    assert class_state.debug is False and class_state._connection_pool is None
    assert capsys.readouterr().out == ""


def test_pool_keywords_are_normalised(pool_on, capsys, login, pg_database):
    pool = pool_on(minconn=2, maxconn=3, charset="LATIN1", debug=True)
    params = qx_postgresql._connection_params
    assert list(params) == ["minconn", "maxconn", "debug", "host", "port", "user", "password",
                            "dbname", "client_encoding"]
    assert params["client_encoding"] == "LATIN1" and params["debug"] is True
    assert "charset" not in pool._kwargs and pool._kwargs["client_encoding"] == "LATIN1"
    assert (pool.minconn, pool.maxconn, len(pool._pool)) == (2, 3, 2)
    assert all(conn.encoding == "LATIN1" for conn in pool._pool)
    shown = {k: v for k, v in login.items() if k != "password"}
    shown.update(dbname=pg_database, client_encoding="LATIN1")
    out = capsys.readouterr().out
    assert out == f"正在初始化连接池，参数: {shown}\n连接池初始化成功\n"
    assert login["password"] not in out


def test_charset_wins_over_client_encoding_in_place(class_state, login, pg_database):
    class_state.initialize_pool(client_encoding="UTF8", **login, dbname=pg_database,
                                charset="LATIN1")
    params = class_state._connection_params
    assert list(params)[3:] == ["client_encoding", "host", "port", "user", "password", "dbname"]
    assert params["client_encoding"] == "LATIN1"


def test_a_port_given_as_none_stays(class_state, login):
    login["port"] = None
    with pytest.raises(psycopg2.Error):
        class_state.initialize_pool(**login, dbname="nowhere")
    assert class_state._connection_params["port"] is None


def test_none_credentials_pass_the_check(class_state):
    # The keys are there, so the build is tried and fails in the driver.
    with pytest.raises(psycopg2.Error):
        class_state.initialize_pool(host="127.0.0.1", port=1, user=None, password=None,
                                    connect_timeout=2)
    assert class_state._connection_params["user"] is None


def test_parameters_appear_with_the_first_call_that_passes_the_check(class_state, login):
    assert not hasattr(class_state, "_connection_params")
    with pytest.raises(ValueError):
        class_state.initialize_pool(host=login["host"], user=login["user"])
    assert not hasattr(class_state, "_connection_params")
    with pytest.raises(psycopg2.Error):
        class_state.initialize_pool(**login, dbname="no_such_database")
    assert class_state._connection_params["dbname"] == "no_such_database"


@pytest.mark.parametrize("missing", ["host", "user", "password"])
def test_a_missing_parameter(pool_on, login, capsys, missing):
    old = pool_on()
    params = dict(qx_postgresql._connection_params)
    del login[missing]
    capsys.readouterr()
    with pytest.raises(ValueError) as caught:
        qx_postgresql.initialize_pool(**login, debug=True)
    assert str(caught.value) == "Missing required connection parameters (host, user, password)"
    assert capsys.readouterr().out == "缺少必要的连接参数 (host, user, password)\n"
    # The old pool was closed first; the remembered parameters stay.
    assert old.closed and qx_postgresql._connection_pool is None
    assert qx_postgresql._connection_params == params and qx_postgresql.debug is True


def test_a_refused_build(class_state, login, capsys):
    with pytest.raises(psycopg2.OperationalError) as caught:
        class_state.initialize_pool(**{**login, "password": "wrong"}, dbname="postgres",
                                    debug=True)
    out = capsys.readouterr().out
    assert out.endswith(f"\n连接池初始化失败: {caught.value}\n")
    assert "wrong" not in out
    assert class_state._connection_pool is None
    assert class_state._connection_params["password"] == "wrong"


def test_a_second_pool_replaces_the_first(pool_on):
    first = pool_on()
    second = pool_on()
    assert first.closed and not second.closed and qx_postgresql._connection_pool is second


# ---------------------------------------------------------------- closing

def test_close_pool(pool_on, capsys):
    qx_postgresql.close_pool()                   # nothing to close
    assert capsys.readouterr().out == ""
    pool = pool_on()
    params = qx_postgresql._connection_params
    qx_postgresql.close_pool()
    assert pool.closed and qx_postgresql._connection_pool is None
    assert qx_postgresql._connection_params is params


def test_close_pool_whose_closeall_fails(pool_on, capsys):
    pool = pool_on()
    pool.closeall()                              # a second closeall refuses
    qx_postgresql.debug = True
    qx_postgresql.close_pool()
    assert capsys.readouterr().out == "关闭连接池时出错: connection pool is closed\n"
    assert qx_postgresql._connection_pool is None


# ---------------------------------------------------------------- health check

def test_the_thread_and_a_passing_probe(pool_on, output):
    pool = pool_on(debug=True)
    output.clear()
    qx_postgresql.start_healthcheckthread(0.05)
    thread = qx_postgresql._healthcheck_thread
    assert thread.name == THREAD_NAME and thread.daemon and thread.is_alive()
    assert qx_postgresql._healthcheck_running is True
    output.wait_for("连接池健康检查通过", count=3)
    # Between probes the thread holds nothing.
    assert qx_postgresql._connection_pool is pool and len(pool._used) <= 1
    qx_postgresql.stop_healthcheckthread()
    assert not thread.is_alive()
    assert output.lines()[-1] == "连接池健康检查线程已停止"
    assert set(output.lines()) == {"连接池健康检查通过", "连接池健康检查线程已停止"}
    assert qx_postgresql._healthcheck_thread is None
    assert qx_postgresql._healthcheck_running is False


def test_stop_without_a_thread(class_state, capsys):
    class_state._healthcheck_running = True
    class_state.stop_healthcheckthread()
    assert class_state._healthcheck_running is False and class_state._healthcheck_thread is None
    assert capsys.readouterr().out == ""


def test_a_second_start_keeps_the_first_thread(class_state, output):
    class_state.debug = True
    class_state.start_healthcheckthread(0.05)
    first = class_state._healthcheck_thread
    class_state.start_healthcheckthread(100)
    assert class_state._healthcheck_thread is first
    assert "健康检查线程已在运行" in output.lines()
    output.wait_for("连接池未初始化", count=3)   # still the short interval


def test_no_pool_and_nothing_remembered(class_state, output):
    class_state.debug = True
    class_state.start_healthcheckthread(0.02)
    output.wait_for("连接池未初始化", count=5)
    class_state.stop_healthcheckthread()
    assert set(output.lines()) == {"连接池未初始化", "连接池健康检查线程已停止"}
    assert class_state._connection_pool is None


def test_a_closed_pool_is_built_again(pool_on, output):
    old = pool_on(debug=True)
    qx_postgresql.start_healthcheckthread(0.05)
    output.wait_for("连接池健康检查通过")
    output.clear()
    qx_postgresql.close_pool()
    output.wait_for("连接池已自动初始化")
    lines = output.lines()
    done = lines.index("连接池已自动初始化")
    assert lines[done - 3:done] == ["连接池未初始化", f"正在初始化连接池，参数: {shown(old)}",
                                    "连接池初始化成功"]
    new = qx_postgresql._connection_pool
    assert new is not None and new is not old and not new.closed


def test_a_rebuild_restores_the_remembered_switch(pool_on, output):
    pool_on(debug=True)
    qx_postgresql.set_pool_debug(False)
    qx_postgresql.close_pool()
    qx_postgresql.start_healthcheckthread(0.05)
    wait_until(lambda: qx_postgresql._connection_pool is not None)
    assert qx_postgresql.debug is True
    output.wait_for("连接池已自动初始化")


def test_a_missing_password_then_the_thread_rebuilds(pool_on, login, output):
    pool_on(debug=True)
    params = dict(qx_postgresql._connection_params)
    qx_postgresql.start_healthcheckthread(0.05)
    output.wait_for("连接池健康检查通过")
    del login["password"]
    with pytest.raises(ValueError):
        qx_postgresql.initialize_pool(**login, debug=True)
    output.wait_for("连接池已自动初始化")
    assert qx_postgresql._connection_pool is not None
    assert qx_postgresql._connection_params == params


def test_a_failed_probe_rebuilds_a_working_pool(pool_on, pg_admin, output):
    pool = pool_on(debug=True)
    qx_postgresql.start_healthcheckthread(0.1)
    output.wait_for("连接池健康检查通过")
    # The server ends the pool's sessions; the pool only notices on use.
    terminate(pg_admin, backend_pids(pool))
    output.wait_for("连接池健康检查失败: ", startswith=True)
    output.wait_for("连接池已自动重新初始化")
    text = output.text
    rebuilt = f"\n正在初始化连接池，参数: {shown(pool)}\n连接池初始化成功\n连接池已自动重新初始化\n"
    assert text.index("连接池健康检查失败: ") < text.index(rebuilt)
    lines = output.lines()
    new = qx_postgresql._connection_pool
    assert pool.closed and new is not pool
    conn = new.getconn()
    with conn.cursor() as cursor:
        cursor.execute("SELECT 1")
        assert cursor.fetchone() == (1,)
    new.putconn(conn)
    output.wait_for("连接池健康检查通过", count=lines.count("连接池健康检查通过") + 1)


def test_a_rebuild_that_fails(pool_on, pg_admin, pg_database, output):
    pool_on(debug=True)
    qx_postgresql.start_healthcheckthread(0.05)
    output.wait_for("连接池健康检查通过")
    with pg_admin.cursor() as cursor:
        cursor.execute(f'DROP DATABASE "{pg_database}" WITH (FORCE)')
    output.wait_for("连接池自动重连失败: ", startswith=True)
    output.wait_for("连接池自动初始化失败: ", startswith=True)
    assert "连接池未初始化" in output.lines()
    assert qx_postgresql._connection_pool is None


def test_an_exhausted_pool_is_not_a_failed_probe(pool_on, login, output):
    pool = pool_on(maxconn=1, debug=True)
    qx_postgresql.start_healthcheckthread(0.02)
    output.wait_for("连接池健康检查通过")
    db = qx_postgresql(**login, use_pool=True)
    # The probe holds the only connection now and then; wait for our turn.
    wait_until(lambda: _try_connect(db))
    output.clear()
    time.sleep(0.5)                              # many turns find no free connection
    assert output.lines() == []
    assert qx_postgresql._connection_pool is pool and not db.connection.closed
    db.disconnect_server()
    output.wait_for("连接池健康检查通过")
    assert qx_postgresql._connection_pool is pool
    assert not any("失败" in x for x in output.lines())


def test_an_exhausted_pool_of_broken_connections_is_rebuilt(pool_on, login, output):
    pool = pool_on(maxconn=1, debug=True)
    db = qx_postgresql(**login, use_pool=True)
    db.connect_server()
    db.connection.close()                        # broke while lent, and still held
    qx_postgresql.start_healthcheckthread(0.05)
    output.wait_for("连接池健康检查失败: connection pool exhausted")
    output.wait_for("连接池已自动重新初始化")
    assert pool.closed and qx_postgresql._connection_pool is not pool
    db.connect_server()
    assert not db.connection.closed
    db.disconnect_server()


def test_asking_for_the_remembered_parameters_can_fail(class_state, output):
    """hasattr lets every error but AttributeError through."""
    class Failing:
        def __get__(self, obj, owner):
            raise ValueError("boom")

    class Unbuilt(qx_postgresql):
        _connection_params = Failing()

    with checking(Unbuilt, 0.02):
        output.wait_for("健康检查线程发生未捕获错误: boom", count=2)
        assert "连接池未初始化" in output.lines()


def test_a_lent_connection_dropped_while_asked_whether_it_is_closed(class_state, output):
    """The check for broken lent connections holds each one while it reads
    `closed`: here the read drops the pool's only reference to it."""
    answered = threading.Event()

    class Lent:
        def __getattribute__(self, name):
            pool._used.clear()
            raise AttributeError(name)

        def __getattr__(self, name):
            answered.set()
            return False

    class Exhausted:
        def getconn(self):
            raise psycopg2.pool.PoolError("connection pool exhausted")

    class Busy(qx_postgresql):
        pass

    pool = Exhausted()
    pool._used = {1: Lent()}
    Busy._connection_pool = pool
    with checking(Busy, 0.02):
        # The first turn finds the connection alive; the next finds none.
        output.wait_for("连接池健康检查失败: connection pool exhausted")
        assert answered.is_set()


def _try_connect(db):
    try:
        db.connect_server()
        return True
    except psycopg2.pool.PoolError:
        return False


def test_an_error_inside_a_turn_is_reported(class_state, output):
    class Failing(qx_postgresql):
        @classmethod
        def close_pool(cls):
            raise RuntimeError("boom")

    broken = psycopg2.pool.SimpleConnectionPool(0, 1)
    broken.closeall()                            # every getconn fails now
    Failing._connection_pool = broken
    with checking(Failing, 0.05):
        output.wait_for("健康检查线程发生未捕获错误: boom", count=2)
        assert "连接池健康检查失败: connection pool is closed" in output.lines()


def test_a_negative_interval_ends_the_thread_after_one_turn(class_state, output, monkeypatch):
    failures = []
    monkeypatch.setattr(threading, "excepthook", failures.append)
    class_state.debug = True
    class_state.start_healthcheckthread(-1)
    thread = class_state._healthcheck_thread
    thread.join(10)
    assert not thread.is_alive()
    assert output.lines() == ["连接池未初始化"]
    assert [type(f.exc_value) for f in failures] == [ValueError]
    assert class_state._healthcheck_running is True and class_state._healthcheck_thread is thread
    class_state.start_healthcheckthread(0.05)    # a dead thread is replaced
    assert class_state._healthcheck_thread is not thread
    output.wait_for("连接池未初始化", count=2)


def test_interval_zero_probes_without_pause(pool_on, output):
    pool_on(debug=True)
    qx_postgresql.start_healthcheckthread(0)
    output.wait_for("连接池健康检查通过", count=30)


def test_a_loop_left_alive_by_a_stop_ends_at_its_next_turn(class_state, output):
    class_state.debug = True
    class_state.start_healthcheckthread(2.6)
    old = class_state._healthcheck_thread
    output.wait_for("连接池未初始化")
    class_state.stop_healthcheckthread()        # its 2 s wait runs out
    assert old.is_alive() and "连接池健康检查线程已停止" in output.lines()
    class_state.start_healthcheckthread(0.05)
    new = class_state._healthcheck_thread
    assert new is not old
    old.join(10)
    assert not old.is_alive()
    assert output.count("连接池未初始化", thread=old) == 1
    output.wait_for("连接池未初始化", count=3)
    assert new.is_alive()


# ---------------------------------------------------------------- threads

def test_borrowers_wait_their_turn_with_the_gil_released(pool_on, login):
    """A borrow that waits inside the pool (here a getconn that sleeps) keeps
    the others out of the pool until it is done, while they wait without
    holding the GIL, so the holder and every other thread go on."""
    pool = pool_on(maxconn=8)
    lend = pool.getconn
    inside, overlaps, guard = [], [], threading.Lock()

    def slow_getconn():
        with guard:
            if inside:
                overlaps.append(list(inside))
            inside.append(threading.get_ident())
        time.sleep(0.02)                  # the pool lock stays held meanwhile
        try:
            return lend()
        finally:
            with guard:
                inside.remove(threading.get_ident())

    pool.getconn = slow_getconn
    objects = [qx_postgresql(**login, use_pool=True) for _ in range(6)]
    borrowers = [threading.Thread(target=db.connect_server) for db in objects]
    ticks = 0
    for t in borrowers:
        t.start()
    while any(t.is_alive() for t in borrowers):
        ticks += 1                        # this thread runs while they wait
        time.sleep(0.001)
    for t in borrowers:
        t.join(10)
    assert overlaps == []
    assert ticks > 0
    assert all(db._using_pool_connection and not db.connection.closed for db in objects)
    assert len({id(db.connection) for db in objects}) == len(objects)
    for db in objects:
        db.disconnect_server()
    assert not pool._used


def test_threads_share_the_pool_through_checks_and_switches(pool_on, login, pg_database,
                                                            pg_admin, output):
    """Objects in several threads borrow and return while the health check
    probes and database switches rebuild the pool: no connection is ever lent
    to two objects at once, and every object ends without a live connection."""
    other = pg_database + "_b"
    with pg_admin.cursor() as cursor:
        cursor.execute(f'CREATE DATABASE "{other}"')
    try:
        pool_on(maxconn=10)
        qx_postgresql.start_healthcheckthread(0.01)
        held = {}
        held_lock = threading.Lock()
        problems = []
        stop = threading.Event()

        def work(seed):
            rng = random.Random(seed)
            db = qx_postgresql(**login, use_pool=True)
            try:
                while not stop.is_set():
                    try:
                        db.connect_server()
                    except psycopg2.pool.PoolError:
                        continue                 # exhausted for a moment
                    conn = db.connection
                    with held_lock:
                        if conn in held:
                            problems.append(("lent twice", conn))
                        held[conn] = seed
                    try:
                        with conn.cursor() as cursor:
                            cursor.execute("SELECT pg_sleep(%s)", (rng.random() / 200,))
                    except psycopg2.Error:
                        pass                     # a rebuild closed it under us
                    with held_lock:
                        del held[conn]
                    db.disconnect_server()
            except Exception as error:            # anything else is a fault
                problems.append(error)
            finally:
                db.disconnect_server()
                results.append(db)

        results = []
        workers = [threading.Thread(target=work, args=(i,)) for i in range(6)]
        for w in workers:
            w.start()
        switcher = qx_postgresql(**login, use_pool=True)
        switcher.connect_server()
        for name in [other, pg_database] * 3:
            time.sleep(0.1)
            switcher.use_database(name)
        time.sleep(0.1)
        stop.set()
        for w in workers:
            w.join(30)
        switcher.disconnect_server()
        qx_postgresql.stop_healthcheckthread()
        assert problems == []
        assert len(results) == 6
        for db in results + [switcher]:
            assert db.connection is None or db.connection.closed
        final = qx_postgresql._connection_pool
        assert final is not None and not final._used   # everything came back
        assert final._kwargs["dbname"] == pg_database
    finally:
        qx_postgresql.close_pool()
        with pg_admin.cursor() as cursor:
            cursor.execute(f'DROP DATABASE IF EXISTS "{other}" WITH (FORCE)')


def test_start_and_stop_leave_no_handler_or_thread_behind(class_state):
    import atexit
    import gc

    def census():
        gc.collect()
        return atexit._ncallbacks(), sum(isinstance(o, threading.Thread) for o in gc.get_objects())

    def cycle():
        class_state.start_healthcheckthread(0)
        class_state.stop_healthcheckthread()

    cycle()                                      # the process's one exit handler
    before = census()
    for _ in range(500):
        cycle()
    assert census() == before


# ---------------------------------------------------------------- broken while lent

def _server_sessions(pg_admin, dbname, terminate=False):
    with pg_admin.cursor() as cursor:
        cursor.execute(f"SELECT pid{', pg_terminate_backend(pid)' if terminate else ''} "
                       "FROM pg_stat_activity WHERE datname = %s AND pid <> pg_backend_pid()",
                       (dbname,))
        return [row[0] for row in cursor.fetchall()]


def _select_one(db):
    with db.connection.cursor() as cursor:
        cursor.execute("SELECT 1")
        return cursor.fetchall()


def test_a_connection_that_broke_while_lent_frees_its_slot(pool_on, login, pg_admin, capsys):
    pool = pool_on(maxconn=2)
    a = qx_postgresql(**login, use_pool=True)
    b = qx_postgresql(**login, use_pool=True, debug=True)
    a.connect_server()
    b.connect_server()
    broken = b.connection
    terminate(pg_admin, [broken.info.backend_pid])
    with pytest.raises(psycopg2.OperationalError):
        _select_one(b)
    assert broken.closed
    capsys.readouterr()
    b.disconnect_server()
    assert capsys.readouterr().out == "连接已归还到连接池\n"
    assert b.connection is None and b._using_pool_connection is False
    assert broken not in pool._used.values() and broken not in pool._pool
    b.connect_server()                           # at once, not "connection pool exhausted"
    assert _select_one(b) == [(1,)] and _select_one(a) == [(1,)]
    a.disconnect_server()
    b.disconnect_server()
    assert not pool._used


def test_threads_heal_after_backends_are_killed_again_and_again(pool_on, login, pg_database,
                                                               pg_admin):
    """Six threads borrow, run a statement and give back while every session
    on their database is terminated over and over for ten seconds; then each
    reconnects and runs a statement within a second, and once all have let go
    and the pool is closed, no session is left on the server."""
    pool_on(maxconn=7)
    qx_postgresql.start_healthcheckthread(0.1)
    killing, problems, recovered = threading.Event(), [], {}
    killing.set()
    dbs = [qx_postgresql(**login, use_pool=True) for _ in range(6)]

    def work(db):
        deadline = time.monotonic() + 60         # bounded whatever happens
        try:
            while killing.is_set() and time.monotonic() < deadline:
                try:
                    db.connect_server()
                    _select_one(db)
                except psycopg2.Error:
                    time.sleep(0.001)            # killed under us, or every slot lent
                db.disconnect_server()
            db.disconnect_server()
            start = time.monotonic()
            while time.monotonic() - start < 1:
                try:
                    db.connect_server()
                    if _select_one(db) == [(1,)]:
                        recovered[db] = time.monotonic() - start
                        break
                except psycopg2.Error:
                    db.disconnect_server()
        except Exception as error:               # anything else is a fault
            problems.append(error)

    workers = [threading.Thread(target=work, args=(db,)) for db in dbs]
    for w in workers:
        w.start()
    rounds = 0
    end = time.monotonic() + 10
    while time.monotonic() < end:
        _server_sessions(pg_admin, pg_database, terminate=True)
        rounds += 1
        time.sleep(0.02)
    killing.clear()
    for w in workers:
        w.join(30)
    assert not any(w.is_alive() for w in workers)
    assert problems == [] and rounds > 100
    assert len(recovered) == 6, f"{6 - len(recovered)} objects never got a working connection"
    for db in dbs:
        db.disconnect_server()
    qx_postgresql.stop_healthcheckthread()
    qx_postgresql.close_pool()
    wait_until(lambda: _server_sessions(pg_admin, pg_database) == [], timeout=10)


# ---------------------------------------------------------------- leaks

@pytest.mark.leak
def test_pool_set_up_and_close_leak_nothing(pool_on, assert_no_leak):
    # No connection opened up front: thousands of rounds stay fast.
    def cycle():
        pool_on(minconn=0, charset="utf8")
        qx_postgresql.close_pool()

    assert_no_leak(cycle, repeat=1000, warmup=3000)


@pytest.mark.leak
def test_borrow_and_return_leak_nothing(pool_on, login, assert_no_leak):
    pool_on()
    db = qx_postgresql(**login, use_pool=True)

    def cycle():
        db.connect_server()
        db.disconnect_server()

    assert_no_leak(cycle, repeat=100, warmup=100)


# ---------------------------------------------------------------- interpreter exit

EXIT_SCRIPT = """
import sys
from qxpostgre.qxpostgre import qx_postgresql
host, port, user, password, dbname = sys.argv[1:]
if dbname:
    qx_postgresql.initialize_pool(host=host, port=int(port), user=user, password=password,
                                  dbname=dbname)
    dbs = [qx_postgresql(host, int(port), user, password, use_pool=True) for _ in range(3)]
    for db in dbs:
        db.connect_server()
qx_postgresql.start_healthcheckthread(0.0005)
import time
time.sleep(0.2)
print("done")
"""


@pytest.mark.parametrize("with_pool", [False, True])
def test_the_process_exits_cleanly_with_a_busy_health_check(login, pg_database, with_pool):
    import subprocess
    import sys

    args = [login["host"], str(login["port"]), login["user"], login["password"],
            pg_database if with_pool else ""]
    for _ in range(6):                           # the teardown race showed about every other run
        run = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, *args], capture_output=True,
                             text=True, timeout=60)
        assert (run.returncode, run.stdout, run.stderr) == (0, "done\n", "")
