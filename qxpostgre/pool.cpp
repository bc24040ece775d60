// The class-level connection pool and its health-check thread.
#include "pool.hpp"

#include <chrono>
#include <string>

#include "members.hpp"
#include "support.hpp"

namespace qxpg {

// ---------------------------------------------------------------- the lock

PoolLock::PoolLock(const qx::Call& call)
    : mutex_(&qx::state<PoolState>(call.module()).pool_lock) {
    if (mutex_->try_lock()) {
        held_ = true;
        return;
    }
    for (;;) {
        bool got;
        Py_BEGIN_ALLOW_THREADS
        got = mutex_->try_lock_for(std::chrono::milliseconds(100));
        Py_END_ALLOW_THREADS
        if (got) {
            held_ = true;
            return;
        }
        if (_Py_IsFinalizing()) return;
    }
}

PoolLock::~PoolLock() {
    if (held_) mutex_->unlock();
}

namespace {

// Names used on every borrow and return, made (and interned) once.
py::handle interned(PyObject*& slot, const char* text) {
    if (slot == nullptr && (slot = PyUnicode_InternFromString(text)) == nullptr)
        throw py::error_already_set();
    return slot;
}

PyObject* pool_name = nullptr;
PyObject* getconn_name = nullptr;
PyObject* putconn_name = nullptr;

py::object class_pool(py::handle owner) {
    return owner.attr(interned(pool_name, "_connection_pool"));
}

void put_back(py::handle pool, py::handle connection, bool close = false) {
    if (close)
        pool.attr(interned(putconn_name, "putconn"))(connection, py::arg("close") = true);
    else
        pool.attr(interned(putconn_name, "putconn"))(connection);
}

}  // namespace

py::object borrow(const qx::Call& call, py::handle owner, py::object* lender) {
    PoolLock lock(call);
    py::object pool = class_pool(owner);
    if (pool.is_none()) return py::none();
    py::object connection = pool.attr(interned(getconn_name, "getconn"))();
    if (lender != nullptr) *lender = pool;
    return connection;
}

bool give_back(const qx::Call& call, py::handle owner, py::handle connection, bool close) {
    PoolLock lock(call);
    py::object pool = class_pool(owner);
    if (pool.is_none()) return false;
    put_back(pool, connection, close);
    return true;
}

bool give_back_to(const qx::Call& call, py::handle lender, py::handle connection) {
    PoolLock lock(call);
    if (truthy(lender.attr("closed"))) {
        connection.attr("close")();
        return false;
    }
    put_back(lender, connection);
    return true;
}

// ---------------------------------------------------------------- members

namespace {

// Pool diagnostics follow the class-level switch as it is at that moment.
void class_say(py::handle cls, const std::string& text) {
    if (truthy(cls.attr("debug"))) qx::print(py::str(text));
}

bool is_exception(const py::error_already_set& error) {
    return qx::matches(error, PyExc_Exception);
}

// The pool's answer when every connection is lent out: the pool is busy,
// not broken.
bool is_exhausted(const qx::Call& call, const py::error_already_set& error) {
    return qx::matches(error, call.global("pool").attr("PoolError").ptr()) &&
           qx::str(error.value()) == "connection pool exhausted";
}

// Busy only while some lent connection still lives: connections that broke
// while lent (a server restart) are not handed back by their holders and
// would keep the pool exhausted for good.
bool lent_and_alive(py::handle pool) {
    if (!py::hasattr(pool, "_used")) return true;
    for (auto item : py::dict(pool.attr("_used")))
        if (!truthy(item.second.attr("closed"))) return true;
    return false;
}

// initialize_pool(**cls._connection_params) with its two outcomes reported.
void rebuild_from_params(py::handle cls, const char* done, const char* failed) {
    if (!py::hasattr(cls, "_connection_params")) return;
    try {
        py::dict params = py::dict(cls.attr("_connection_params"));
        cls.attr("initialize_pool")(**params);
        class_say(cls, done);
    } catch (py::error_already_set& error) {
        if (!is_exception(error)) throw;
        class_say(cls, failed + text_of(error));
    }
}

// One probe of the class pool. The probe's statement runs without the lock;
// its outcome only counts for the pool it probed, so a pool replaced in the
// meantime (which closed the borrowed connection) is neither praised nor
// rebuilt again, and the connection goes back to the pool that lent it.
void probe(const qx::Call& call, py::handle cls) {
    py::object lent_by, connection;
    {
        PoolLock lock(call);
        lent_by = cls.attr("_connection_pool");
        if (lent_by.is_none()) {
            class_say(cls, "连接池未初始化");
            rebuild_from_params(cls, "连接池已自动初始化", "连接池自动初始化失败: ");
            return;
        }
        try {
            connection = lent_by.attr("getconn")();
        } catch (py::error_already_set& error) {
            if (!is_exception(error) || (is_exhausted(call, error) && lent_and_alive(lent_by)))
                throw;
            class_say(cls, "连接池健康检查失败: " + text_of(error));
            cls.attr("close_pool")();
            rebuild_from_params(cls, "连接池已自动重新初始化", "连接池自动重连失败: ");
            return;
        }
    }
    try {
        py::object cursor = connection.attr("cursor")();
        cursor.attr("execute")("SELECT 1");
        cursor.attr("close")();
        give_back_to(call, lent_by, connection);
    } catch (py::error_already_set& error) {
        if (!is_exception(error)) throw;
        PoolLock lock(call);
        if (!py::object(cls.attr("_connection_pool")).is(lent_by)) {
            if (!truthy(lent_by.attr("closed"))) lent_by.attr("putconn")(connection);
            return;
        }
        class_say(cls, "连接池健康检查失败: " + text_of(error));
        // The borrowed connection goes with the pool.
        cls.attr("close_pool")();
        rebuild_from_params(cls, "连接池已自动重新初始化", "连接池自动重连失败: ");
        return;
    }
    class_say(cls, "连接池健康检查通过");
}

void run_checks(qx::Call& call) {
    py::tuple captured = call.closure();
    py::handle cls = captured[0], interval = captured[1], pausing = captured[2];
    const std::atomic<bool>& exiting = qx::state<PoolState>(call.module()).exiting;
    py::object threading = call.global("threading");
    py::object sleep = call.global("time").attr("sleep");
    for (;;) {
        // A later start_healthcheckthread owns the check from now on: a loop
        // left alive by a stop whose wait ran out ends here.
        if (exiting || !truthy(cls.attr("_healthcheck_running")) ||
            !py::object(cls.attr("_healthcheck_thread")).is(threading.attr("current_thread")()))
            return;
        try {
            probe(call, cls);
        } catch (py::error_already_set& error) {
            if (is_exhausted(call, error)) {
                // Every connection is lent out: nothing to probe this turn.
            } else {
                if (!is_exception(error)) throw;
                class_say(cls, "健康检查线程发生未捕获错误: " + text_of(error));
            }
        }
        if (exiting) return;
        pausing.attr("set")();
        sleep(interval);
        pausing.attr("clear")();
    }
}

// The state's table of running loops, keyed by thread ident.
py::object thread_key() {
    return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
}

// An ended loop leaves nothing for the exit handler to wait for.
void forget_loop(const qx::Call& call, py::handle key) noexcept {
    PyObject* live = qx::state<PoolState>(call.module()).live_checks.ptr();
    if (live != nullptr && PyDict_DelItem(live, key.ptr()) < 0) PyErr_Clear();
}

py::object healthcheck_loop(qx::Call& call) {
    py::tuple captured = call.closure();
    py::object key = thread_key();
    if (!key) throw py::error_already_set();
    py::object me = call.global("threading").attr("current_thread")();
    py::object live = qx::state<PoolState>(call.module()).live_checks;
    if (live) live[key] = py::make_tuple(me, captured[2], captured[1]);
    try {
        run_checks(call);
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;  // ended at interpreter exit: no Python may run now
#endif
    } catch (...) {
        forget_loop(call, key);
        throw;
    }
    forget_loop(call, key);
    return py::none();
}

// A daemon thread that wakes while the interpreter shuts down is ended in
// the middle of native frames, whose clean-up then runs without the GIL
// beside the teardown. So the exit waits, for each loop at most as long as
// stop_healthcheckthread does, for the loops to end: a busy one ends before
// its next pause, a pausing one after it. Only a loop in a pause longer than
// that wait sleeps on, to be gone with the process. Registered once: every
// loop of the process is in the state's table while it runs.
py::object end_at_exit(qx::Call& call) {
    PoolState& state = qx::state<PoolState>(call.module());
    state.exiting = true;
    if (!state.live_checks) return py::none();
    py::list loops = state.live_checks.attr("values")();
    for (py::handle loop : loops) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(loop);
        py::handle thread = entry[0], pausing = entry[1], interval = entry[2];
        if (!truthy(thread.attr("is_alive")())) continue;
        if (truthy(pausing.attr("is_set")())) {
            bool long_pause = false;
            try {
                long_pause = interval > py::int_(2);
            } catch (py::error_already_set&) {
            }
            if (long_pause) continue;
        }
        thread.attr("join")(py::arg("timeout") = 2);
    }
    return py::none();
}

const qx::FunctionDef end_at_exit_def{
    "end_at_exit", "qx_postgresql.start_healthcheckthread.<locals>.end_at_exit", {}, end_at_exit};

const qx::FunctionDef healthcheck_loop_def{
    "healthcheck_loop", "qx_postgresql.start_healthcheckthread.<locals>.healthcheck_loop", {},
    healthcheck_loop};

}  // namespace

py::object set_pool_debug(qx::Call& call) {
    py::handle cls = call[0];
    cls.attr("debug") = call[1];
    py::object now = cls.attr("debug");
    if (truthy(now)) qx::print(py::str("已启用连接池调试模式 (cls.debug = " + qx::str(now) + ")"));
    return py::none();
}

py::object initialize_pool(qx::Call& call) {
    py::handle cls = call[0], minconn = call[1], maxconn = call[2];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(call[3]);
    // The replacement as a whole is one step for every other user of the pool.
    PoolLock lock(call);
    if (!cls.attr("_connection_pool").is_none()) cls.attr("close_pool")();

    cls.attr("debug") = kwargs.attr("pop")("debug", false);
    for (const char* key : {"host", "user", "password"}) {
        if (!kwargs.contains(key)) {
            class_say(cls, "缺少必要的连接参数 (host, user, password)");
            qx::raise(PyExc_ValueError, "Missing required connection parameters (host, user, password)");
        }
    }
    if (!kwargs.contains("port")) kwargs["port"] = 5432;
    if (kwargs.contains("charset")) kwargs["client_encoding"] = kwargs.attr("pop")("charset");

    py::dict params;
    params["minconn"] = minconn;
    params["maxconn"] = maxconn;
    params["debug"] = cls.attr("debug");
    for (auto item : kwargs) params[item.first] = item.second;
    cls.attr("_connection_params") = params;

    try {
        if (truthy(cls.attr("debug"))) {
            py::dict shown;
            for (auto item : kwargs)
                if (!py::str(item.first).equal(py::str("password"))) shown[item.first] = item.second;
            class_say(cls, "正在初始化连接池，参数: " + qx::str(shown));
        }
        cls.attr("_connection_pool") = call.global("pool").attr("SimpleConnectionPool")(
            py::arg("minconn") = minconn, py::arg("maxconn") = maxconn, **kwargs);
        class_say(cls, "连接池初始化成功");
    } catch (py::error_already_set& error) {
        if (is_db_error(call, error)) class_say(cls, "连接池初始化失败: " + text_of(error));
        throw;
    }
    return py::none();
}

py::object close_pool(qx::Call& call) {
    py::handle cls = call[0];
    PoolLock lock(call);
    py::object pool = cls.attr("_connection_pool");
    if (pool.is_none()) return py::none();
    try {
        pool.attr("closeall")();
    } catch (py::error_already_set& error) {
        if (!is_exception(error)) {
            cls.attr("_connection_pool") = py::none();
            throw;
        }
        if (py::hasattr(cls, "debug") && truthy(cls.attr("debug")))
            qx::print(py::str("关闭连接池时出错: " + text_of(error)));
    }
    cls.attr("_connection_pool") = py::none();
    return py::none();
}

py::object start_healthcheckthread(qx::Call& call) {
    py::handle cls = call[0], interval = call[1];
    py::object running = cls.attr("_healthcheck_thread");
    if (!running.is_none() && truthy(running.attr("is_alive")())) {
        class_say(cls, "健康检查线程已在运行");
        return py::none();
    }
    cls.attr("_healthcheck_running") = py::bool_(true);
    py::object threading = call.global("threading");
    py::object pausing = threading.attr("Event")();
    qx::FunctionInit init;
    init.closure = py::make_tuple(cls, interval, pausing);
    py::object loop = qx::make_local_function(call, healthcheck_loop_def, std::move(init));
    py::object thread = threading.attr("Thread")(py::arg("target") = loop, py::arg("daemon") = true,
                                                 py::arg("name") = "PGConnectionPoolHealthCheck");
    cls.attr("_healthcheck_thread") = thread;
    PoolState& state = qx::state<PoolState>(call.module());
    if (!state.exit_handler_registered) {
        qx::import("atexit").attr("register")(qx::make_local_function(call, end_at_exit_def));
        state.exit_handler_registered = true;
    }
    thread.attr("start")();
    return py::none();
}

py::object stop_healthcheckthread(qx::Call& call) {
    py::handle cls = call[0];
    cls.attr("_healthcheck_running") = py::bool_(false);
    py::object thread = cls.attr("_healthcheck_thread");
    if (!thread.is_none()) {
        thread.attr("join")(py::arg("timeout") = 2);
        class_say(cls, "连接池健康检查线程已停止");
    }
    cls.attr("_healthcheck_thread") = py::none();
    return py::none();
}

}  // namespace qxpg
