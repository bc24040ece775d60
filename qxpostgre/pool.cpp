// The class-level connection pool and its health-check thread.
#include "pending.hpp"

namespace qxpg {

QXPG_PENDING(set_pool_debug, "set_pool_debug")
QXPG_PENDING(initialize_pool, "initialize_pool")
QXPG_PENDING(start_healthcheckthread, "start_healthcheckthread")
QXPG_PENDING(stop_healthcheckthread, "stop_healthcheckthread")
QXPG_PENDING(close_pool, "close_pool")

}  // namespace qxpg
