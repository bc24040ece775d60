// Members whose behaviour has not landed yet: the class pool, database
// selection, direct SQL, database creation and removal, and role
// administration. Each keeps its place in the class and says it is missing.
#include "members.hpp"

namespace qxpg {

#define QXPG_PENDING(function, member)                                 \
    py::object function(qx::Call&) {                                   \
        qx::raise(PyExc_NotImplementedError, "qx_postgresql." member); \
    }

QXPG_PENDING(set_pool_debug, "set_pool_debug")
QXPG_PENDING(initialize_pool, "initialize_pool")
QXPG_PENDING(start_healthcheckthread, "start_healthcheckthread")
QXPG_PENDING(stop_healthcheckthread, "stop_healthcheckthread")
QXPG_PENDING(close_pool, "close_pool")

QXPG_PENDING(setup, "setup")
QXPG_PENDING(use_database, "use_database")
QXPG_PENDING(current_db_get, "current_db")
QXPG_PENDING(current_db_set, "current_db")

QXPG_PENDING(exec_language, "exec_language")
QXPG_PENDING(quick_select, "quick_select")

QXPG_PENDING(create_database, "create_database")
QXPG_PENDING(drop_table, "drop_table")
QXPG_PENDING(drop_database, "drop_database")
QXPG_PENDING(drop_view, "drop_view")

QXPG_PENDING(getEncryAccountPassword, "getEncryAccountPassword")
QXPG_PENDING(resetPassword, "resetPassword")
QXPG_PENDING(createAdminAccount, "createAdminAccount")
QXPG_PENDING(createOnlyReadAccount, "createOnlyReadAccount")
QXPG_PENDING(createDefaultAccount, "createDefaultAccount")
QXPG_PENDING(deleteAccountAnyWay, "deleteAccountAnyWay")
QXPG_PENDING(showAllAccountWithPermission, "showAllAccountWithPermission")

#undef QXPG_PENDING

}  // namespace qxpg
