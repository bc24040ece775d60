// Creation and removal of databases, tables and views.
#include "pending.hpp"

namespace qxpg {

QXPG_PENDING(create_database, "create_database")
QXPG_PENDING(drop_table, "drop_table")
QXPG_PENDING(drop_database, "drop_database")
QXPG_PENDING(drop_view, "drop_view")

}  // namespace qxpg
