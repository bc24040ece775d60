// Database selection.
#include "pending.hpp"

namespace qxpg {

QXPG_PENDING(setup, "setup")
QXPG_PENDING(use_database, "use_database")
QXPG_PENDING(current_db_get, "current_db")
QXPG_PENDING(current_db_set, "current_db")

}  // namespace qxpg
