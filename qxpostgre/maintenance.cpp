#include "maintenance.hpp"

#include <utility>

#include "pool.hpp"

namespace qxpg {

namespace {
const Name info{"info"}, dbname{"dbname"};
}

void MaintenanceConnection::obtain(const qx::Call& call, py::handle self, py::handle database,
                                   const py::dict& direct) {
    if (truthy(qxpg::get(self, names::use_pool))) {
        connection_ = borrow(call, self, &lender_);
        if (!connection_.is_none()) {
            if (qxpg::get(qxpg::get(connection_, info), dbname).equal(database)) return;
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
    if (!truthy(held)) return Released::nothing;
    if (pool.is_none()) {
        call_method(held, names::close);
        return Released::closed;
    }
    return give_back_to(call, pool, held) ? Released::returned : Released::closed;
}

}  // namespace qxpg
