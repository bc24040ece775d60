// The behaviour behind every member of qx_postgresql, one function per
// member, grouped by the file that implements it. frame.cpp binds them to
// their names, signatures and docstrings. Each takes the bound arguments in
// declaration order (call[0] is self or cls; print_as_table has neither).
#pragma once

#include "qx/toolkit.hpp"

namespace qxpg {

using Member = py::object(qx::Call&);

// connection.cpp: construction, connecting, status, disconnecting
Member set_connect_debug, init, getInstance, connect_server, connect_status, disconnect_server,
    enter, exit, safe_disconnect, del;

// pool.cpp: the class-level pool and its health check
Member set_pool_debug, initialize_pool, start_healthcheckthread, stop_healthcheckthread,
    close_pool;

// database.cpp: database selection
Member setup, use_database, current_db_get, current_db_set;

// transactions.cpp: transactions, commit mode, isolation level
Member isolation_get, isolation_set, commit_status_get, commit_status_set, startTransAction,
    commit, rollback;

// commands.cpp: the command interpreter
Member exec_cmd, handle_psql_meta_command, handle_mysql_show_command;

// direct_sql.cpp: direct execution and quick selection
Member exec_language, quick_select;

// catalogue.cpp: listings and existence tests
Member exists_db, exists_table, showDatabases, showViews, showTables, exists_view;

// databases.cpp: creation and removal
Member create_database, drop_table, drop_database, drop_view;

// accounts.cpp: role administration
Member getEncryAccountPassword, resetPassword, createAdminAccount, createOnlyReadAccount,
    createDefaultAccount, deleteAccountAnyWay, showAllAccountWithPermission;

// table_printer.cpp
Member print_as_table;

}  // namespace qxpg
