// The class pool is a psycopg2 SimpleConnectionPool, which does no locking of
// its own, yet callers' threads, the health-check thread and database
// switching all use it. Every borrow, return, closeall and replacement goes
// through one lock held in the module's state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "qx/toolkit.hpp"

namespace qxpg {

// A recursive lock that is only ever taken and given back by a thread
// holding the GIL. The GIL guards its owner and depth, so taking it when it
// is free costs two stores; a thread that finds it held waits with the GIL
// released (the holder may need the GIL to go on) until it is given back.
class PoolMutex {
public:
    // Takes the lock when it is free or already this thread's.
    bool try_lock() {
        const std::thread::id me = std::this_thread::get_id();
        if (owner_ != std::thread::id() && owner_ != me) return false;
        owner_ = me;
        ++depth_;
        return true;
    }
    // Waits with the GIL released until the lock is given back or
    // `patience` has passed; the caller tries again.
    void wait(std::chrono::milliseconds patience);
    void unlock();

private:
    std::thread::id owner_;
    int depth_ = 0;
    int waiters_ = 0;
    // The waiters' side, under its own mutex: how many times the lock went
    // free while someone waited.
    std::mutex wake_mutex_;
    std::condition_variable released_;
    std::uint64_t releases_ = 0;
};

struct PoolState : qx::ModuleState {
    // Recursive: a rebuild under the lock calls close_pool and
    // initialize_pool, which take it again.
    PoolMutex pool_lock;
    // Set at interpreter exit: health-check loops end instead of pausing.
    std::atomic<bool> exiting{false};
    // The health-check loops still running, by thread ident: (thread,
    // pausing event, interval), for the one exit handler to wait for.
    py::object live_checks = py::dict();
    bool exit_handler_registered = false;

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(live_checks.ptr());
        return 0;
    }
    void clear() override { live_checks = py::object(); }
};

// Holds the pool lock for its lifetime. Waits with the GIL released, so the
// holder can go on; gives up waiting when the interpreter is shutting down
// (the holder may be a daemon thread that will never run again).
class PoolLock {
public:
    explicit PoolLock(const qx::Call& call);
    ~PoolLock();
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    PoolMutex* mutex_;
    bool held_ = false;
};

// A connection lent by the class pool that `owner` (an object or a class)
// sees, or None when there is no class pool. The pool's own errors (an
// exhausted pool, a failed connect) propagate. `lender`, when given,
// receives the pool that lent it.
py::object borrow(const qx::Call& call, py::handle owner, py::object* lender = nullptr);

// Hands `connection` back to the class pool `owner` sees now (`close`: for
// the pool to discard it); false, with nothing done, when there is no class
// pool. The pool's refusal propagates.
bool give_back(const qx::Call& call, py::handle owner, py::handle connection, bool close = false);

// Hands `connection` back to the pool that lent it. When that pool has been
// closed meanwhile (it closed the connection too) the connection is closed
// here instead and the answer is false.
bool give_back_to(const qx::Call& call, py::handle lender, py::handle connection);

}  // namespace qxpg
