// The behaviour behind every member of qx_postgresql, one function per
// member, grouped by the file that implements it. class_body.cpp binds them to
// their names, signatures and docstrings. Each takes the bound arguments in
// declaration order (call[0] is self or cls; print_as_table has neither).
#pragma once

#include "qx/toolkit.hpp"

namespace qxpg {

using Behaviour = py::object(qx::Call&);

// connection.cpp: construction, connecting, status, disconnecting
Behaviour set_connect_debug, init, getInstance, connect_server, connect_status, disconnect_server,
    enter, exit, safe_disconnect, del;

// pool.cpp: the class-level pool and its health check
Behaviour set_pool_debug, initialize_pool, start_healthcheckthread, stop_healthcheckthread,
    close_pool;

// database.cpp: database selection
Behaviour setup, use_database, current_db_get, current_db_set;

// transactions.cpp: transactions, commit mode, isolation level
Behaviour isolation_get, isolation_set, commit_status_get, commit_status_set, startTransAction,
    commit, rollback;

// commands.cpp: the command interpreter
Behaviour exec_cmd, handle_psql_meta_command, handle_mysql_show_command;

// direct_sql.cpp: direct execution and quick selection
Behaviour exec_language, quick_select;

// catalogue.cpp: listings and existence tests
Behaviour exists_db, exists_table, showDatabases, showViews, showTables, exists_view;

// databases.cpp: creation and removal
Behaviour create_database, drop_table, drop_database, drop_view;

// accounts.cpp: role administration
Behaviour getEncryAccountPassword, resetPassword, createAdminAccount, createOnlyReadAccount,
    createDefaultAccount, deleteAccountAnyWay, showAllAccountWithPermission;

// table_printer.cpp
Behaviour print_as_table;

}  // namespace qxpg
