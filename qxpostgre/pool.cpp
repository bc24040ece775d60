// The class-level connection pool and its health-check thread.
#include "pool.hpp"

#include <chrono>
#include <string>

#include "members.hpp"
#include "qx/interpreter.hpp"
#include "support.hpp"

namespace qxpg {

// ---------------------------------------------------------------- the lock

void PoolMutex::wait(std::chrono::milliseconds patience) {
    ++waiters_;
    {
        std::unique_lock<std::mutex> guard(wake_mutex_);
        const std::uint64_t seen = releases_;
        Py_BEGIN_ALLOW_THREADS
        released_.wait_for(guard, patience, [&] { return releases_ != seen; });
        // Let go before the GIL is taken back: a releaser holds the GIL
        // while it takes this mutex.
        guard.unlock();
        Py_END_ALLOW_THREADS
    }
    --waiters_;
}

void PoolMutex::unlock() {
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    if (waiters_ == 0) return;
    {
        std::lock_guard<std::mutex> guard(wake_mutex_);
        ++releases_;
    }
    released_.notify_all();
}

PoolLock::PoolLock(const qx::Call& call)
    : mutex_(&qx::state<PoolState>(call.module()).pool_lock) {
    while (!mutex_->try_lock()) {
        if (qx::interpreter::is_finalizing()) return;
        mutex_->wait(std::chrono::milliseconds(100));
    }
    held_ = true;
}

PoolLock::~PoolLock() {
    if (held_) mutex_->unlock();
}

namespace {

py::object class_pool(py::handle owner) { return qx::attr<"_connection_pool">(owner); }

void put_back(py::handle pool, py::handle connection, bool close = false) {
    if (close)
        qx::attr<"putconn">(pool)(connection, py::arg("close") = true);
    else
        qx::call_attr<"putconn">(pool, {connection});
}

}  // namespace

py::object borrow(const qx::Call& call, py::handle owner, py::object* lender) {
    PoolLock lock(call);
    py::object pool = class_pool(owner);
    if (pool.is_none()) return py::none();
    py::object connection = qx::call_attr<"getconn">(pool);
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
    if (qx::truth(qx::attr<"closed">(lender))) {
        qx::call_attr<"close">(connection);
        return false;
    }
    put_back(lender, connection);
    return true;
}

// ---------------------------------------------------------------- members

namespace {

bool is_exception(const py::error_already_set& error) {
    return qx::matches(error, PyExc_Exception);
}

// The pool's answer when every connection is lent out: the pool is busy,
// not broken.
bool is_exhausted(const qx::Call& call, const py::error_already_set& error) {
    return qx::matches(error, qx::attr<"PoolError">(call.global("pool")).ptr()) &&
           qx::str(error.value()) == "connection pool exhausted";
}

// Busy only while some lent connection still lives: connections that broke
// while lent (a server restart) are not handed back by their holders and
// would keep the pool exhausted for good.
bool lent_and_alive(py::handle pool) {
    if (!has_attr<"_used">(pool)) return true;
    for (auto item : py::dict(qx::attr<"_used">(pool))) {
        // Held: reading `closed` may run code that drops it from the dict.
        py::object connection = py::reinterpret_borrow<py::object>(item.second);
        if (!qx::truth(qx::attr<"closed">(connection))) return true;
    }
    return false;
}

// initialize_pool(**cls._connection_params) with its two outcomes reported.
void rebuild_from_params(py::handle cls, const char* done, const char* failed) {
    if (!has_attr<"_connection_params">(cls)) return;
    try {
        py::dict params = py::dict(qx::attr<"_connection_params">(cls));
        qx::attr<"initialize_pool">(cls)(**params);
        say(cls, done);
    } catch (py::error_already_set& error) {
        if (!is_exception(error)) throw;
        say(cls, failed, error.value());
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
        lent_by = qx::attr<"_connection_pool">(cls);
        if (lent_by.is_none()) {
            say(cls, "连接池未初始化");
            rebuild_from_params(cls, "连接池已自动初始化", "连接池自动初始化失败: ");
            return;
        }
        try {
            connection = qx::call_attr<"getconn">(lent_by);
        } catch (py::error_already_set& error) {
            if (!is_exception(error) || (is_exhausted(call, error) && lent_and_alive(lent_by)))
                throw;
            say(cls, "连接池健康检查失败: ", error.value());
            qx::call_attr<"close_pool">(cls);
            rebuild_from_params(cls, "连接池已自动重新初始化", "连接池自动重连失败: ");
            return;
        }
    }
    try {
        py::object cursor = qx::call_attr<"cursor">(connection);
        qx::call_attr<"execute">(cursor, {py::str("SELECT 1")});
        qx::call_attr<"close">(cursor);
        give_back_to(call, lent_by, connection);
    } catch (py::error_already_set& error) {
        if (!is_exception(error)) throw;
        PoolLock lock(call);
        if (!py::object(qx::attr<"_connection_pool">(cls)).is(lent_by)) {
            if (!qx::truth(qx::attr<"closed">(lent_by)))
                qx::call_attr<"putconn">(lent_by, {connection});
            return;
        }
        say(cls, "连接池健康检查失败: ", error.value());
        // The borrowed connection goes with the pool.
        qx::call_attr<"close_pool">(cls);
        rebuild_from_params(cls, "连接池已自动重新初始化", "连接池自动重连失败: ");
        return;
    }
    say(cls, "连接池健康检查通过");
}

constexpr qx::Def healthcheck_loop_def{"def healthcheck_loop()"};

void run_checks(const qx::Call& call, py::tuple captured) {
    py::handle cls = captured[0], interval = captured[1], pausing = captured[2];
    const std::atomic<bool>& exiting = qx::state<PoolState>(call.module()).exiting;
    py::object threading = call.global("threading");
    py::object sleep = qx::attr<"sleep">(call.global("time"));
    for (;;) {
        // A later start_healthcheckthread owns the check from now on: a loop
        // left alive by a stop whose wait ran out ends here.
        if (exiting || !qx::truth(qx::attr<"_healthcheck_running">(cls)) ||
            !py::object(qx::attr<"_healthcheck_thread">(cls))
                 .is(qx::call_attr<"current_thread">(threading)))
            return;
        try {
            probe(call, cls);
        } catch (py::error_already_set& error) {
            if (is_exhausted(call, error)) {
                // Every connection is lent out: nothing to probe this turn.
            } else {
                if (!is_exception(error)) throw;
                say(cls, "健康检查线程发生未捕获错误: ", error.value());
            }
        }
        if (exiting) return;
        qx::call_attr<"set">(pausing);
        sleep(interval);
        qx::call_attr<"clear">(pausing);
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

py::object healthcheck_loop(qx::Args<healthcheck_loop_def> a) {
    const qx::Call& call = a.call();
    py::tuple captured = py::reinterpret_borrow<py::tuple>(a.closure());
    py::object key = thread_key();
    if (!key) throw py::error_already_set();
    py::object me = qx::call_attr<"current_thread">(call.global("threading"));
    py::object live = qx::state<PoolState>(call.module()).live_checks;
    if (live) live[key] = py::make_tuple(me, captured[2], captured[1]);
    try {
        run_checks(call, captured);
    } catch (std::exception&) {
        // A thread that the exit ends passes by: no Python may run then.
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
constexpr qx::Def end_at_exit_def{"def end_at_exit()"};

py::object end_at_exit(qx::Args<end_at_exit_def> a) {
    PoolState& state = qx::state<PoolState>(a.module());
    state.exiting = true;
    if (!state.live_checks) return py::none();
    py::list loops = qx::call_attr<"values">(state.live_checks);
    for (py::handle loop : loops) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(loop);
        py::handle thread = entry[0], pausing = entry[1], interval = entry[2];
        if (!qx::truth(qx::call_attr<"is_alive">(thread))) continue;
        if (qx::truth(qx::call_attr<"is_set">(pausing))) {
            bool long_pause = false;
            try {
                long_pause = interval > py::int_(healthcheck_stop_wait);
            } catch (py::error_already_set&) {
            }
            if (long_pause) continue;
        }
        qx::attr<"join">(thread)(py::arg("timeout") = healthcheck_stop_wait);
    }
    return py::none();
}

}  // namespace

py::object set_pool_debug(qx::Args<set_pool_debug_def> a) {
    py::handle cls = a["cls"];
    qx::set_attr<"debug">(cls, a["debug"]);
    py::object now = qx::attr<"debug">(cls);
    if (qx::truth(now))
        qx::print(py::str("已启用连接池调试模式 (cls.debug = " + qx::str(now) + ")"));
    return py::none();
}

// A connection string as the set-up line shows it: its password masked the
// way psycopg2 shows a connection's dsn, or nothing of it when it cannot be
// read (it might still hold one).
py::object dsn_shown(const qx::Call& call, py::handle dsn) {
    py::object extensions = qx::attr<"extensions">(call.global("psycopg2"));
    try {
        py::dict parts = qx::call_attr<"parse_dsn">(extensions, {dsn});
        if (!parts.contains("password")) return py::reinterpret_borrow<py::object>(dsn);
        parts["password"] = "xxx";
        return qx::attr<"make_dsn">(extensions)(**parts);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return py::str("xxx");
    }
}

py::object initialize_pool(qx::Args<initialize_pool_def> a) {
    const qx::Call& call = a.call();
    py::handle cls = a["cls"], minconn = a["minconn"], maxconn = a["maxconn"];
    py::dict kwargs = py::reinterpret_borrow<py::dict>(a["kwargs"]);
    // The replacement as a whole is one step for every other user of the pool.
    PoolLock lock(call);
    if (!qx::attr<"_connection_pool">(cls).is_none()) qx::call_attr<"close_pool">(cls);

    qx::set_attr<"debug">(cls, qx::call_attr<"pop">(kwargs, {"debug"_name, Py_False}));
    for (const char* key : {"host", "user", "password"}) {
        if (!kwargs.contains(key)) {
            say(cls, "缺少必要的连接参数 (host, user, password)");
            qx::raise(PyExc_ValueError, "Missing required connection parameters (host, user, password)");
        }
    }
    if (!kwargs.contains("port")) kwargs["port"] = default_port;
    if (kwargs.contains("charset"))
        kwargs["client_encoding"] = qx::call_attr<"pop">(kwargs, {"charset"_name});

    py::dict params;
    params["minconn"] = minconn;
    params["maxconn"] = maxconn;
    params["debug"] = qx::attr<"debug">(cls);
    for (auto item : kwargs) params[item.first] = item.second;
    qx::set_attr<"_connection_params">(cls, params);

    reporting_db_errors(call, cls, "连接池初始化失败: ", [&] {
        if (qx::truth(qx::attr<"debug">(cls))) {
            py::dict shown;
            for (auto item : kwargs) {
                py::str key = py::reinterpret_borrow<py::str>(item.first);
                if (key.equal(py::str("password"))) continue;
                shown[key] = key.equal(py::str("dsn")) ? dsn_shown(call, item.second)
                                                       : py::reinterpret_borrow<py::object>(item.second);
            }
            say(cls, "正在初始化连接池，参数: ", shown);
        }
        qx::set_attr<"_connection_pool">(
            cls, qx::attr<"SimpleConnectionPool">(call.global("pool"))(
                     py::arg("minconn") = minconn, py::arg("maxconn") = maxconn, **kwargs));
        say(cls, "连接池初始化成功");
    });
    return py::none();
}

py::object close_pool(qx::Args<close_pool_def> a) {
    const qx::Call& call = a.call();
    py::handle cls = a["cls"];
    PoolLock lock(call);
    py::object pool = qx::attr<"_connection_pool">(cls);
    if (pool.is_none()) return py::none();
    try {
        qx::call_attr<"closeall">(pool);
    } catch (py::error_already_set& error) {
        if (!is_exception(error)) {
            qx::set_attr<"_connection_pool">(cls, py::none());
            throw;
        }
        if (has_attr<"debug">(cls) && qx::truth(qx::attr<"debug">(cls)))
            qx::print(py::str("关闭连接池时出错: " + text_of(error)));
    }
    qx::set_attr<"_connection_pool">(cls, py::none());
    return py::none();
}

py::object start_healthcheckthread(qx::Args<start_healthcheckthread_def> a) {
    const qx::Call& call = a.call();
    py::handle cls = a["cls"], interval = a["interval"];
    py::object running = qx::attr<"_healthcheck_thread">(cls);
    if (!running.is_none() && qx::truth(qx::call_attr<"is_alive">(running))) {
        say(cls, "健康检查线程已在运行");
        return py::none();
    }
    qx::set_attr<"_healthcheck_running">(cls, py::bool_(true));
    py::object threading = call.global("threading");
    py::object pausing = qx::call_attr<"Event">(threading);
    py::object loop = qx::local_function<healthcheck_loop>(
        a, {.closure = py::make_tuple(cls, interval, pausing)});
    py::object thread =
        qx::attr<"Thread">(threading)(py::arg("target") = loop, py::arg("daemon") = true,
                                      py::arg("name") = "PGConnectionPoolHealthCheck");
    qx::set_attr<"_healthcheck_thread">(cls, thread);
    PoolState& state = qx::state<PoolState>(call.module());
    if (!state.exit_handler_registered) {
        qx::call_attr<"register">(qx::import("atexit"), {qx::local_function<end_at_exit>(a)});
        state.exit_handler_registered = true;
    }
    qx::call_attr<"start">(thread);
    return py::none();
}

py::object stop_healthcheckthread(qx::Args<stop_healthcheckthread_def> a) {
    py::handle cls = a["cls"];
    qx::set_attr<"_healthcheck_running">(cls, py::bool_(false));
    py::object thread = qx::attr<"_healthcheck_thread">(cls);
    if (!thread.is_none()) {
        qx::attr<"join">(thread)(py::arg("timeout") = healthcheck_stop_wait);
        say(cls, "连接池健康检查线程已停止");
    }
    qx::set_attr<"_healthcheck_thread">(cls, py::none());
    return py::none();
}

}  // namespace qxpg
