#include "maintenance.hpp"

#include <utility>

#include "pool.hpp"

namespace qxpg {

void MaintenanceConnection::obtain(const qx::Call& call, py::handle self, py::handle database,
                                   const py::dict& direct) {
    if (qx::truth(qx::attr<"use_pool">(self))) {
        connection_ = borrow(call, self, &lender_);
        if (!connection_.is_none()) {
            if (qx::attr<"dbname">(qx::attr<"info">(connection_)).equal(database)) return;
            // Its place in the pool is freed before a direct connection
            // stands in for it.
            release(call);
        }
    }
    open_direct(call, direct);
}

void MaintenanceConnection::open_direct(const qx::Call& call, const py::dict& direct) {
    connection_ = connect(call, direct);
    lender_ = py::none();
}

MaintenanceConnection::Released MaintenanceConnection::release(const qx::Call& call) {
    py::object held = std::exchange(connection_, py::none());
    py::object pool = std::exchange(lender_, py::none());
    if (!qx::truth(held)) return Released::nothing;
    if (pool.is_none()) {
        qx::call_attr<"close">(held);
        return Released::closed;
    }
    return give_back_to(call, pool, held) ? Released::returned : Released::closed;
}

}  // namespace qxpg
