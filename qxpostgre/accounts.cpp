// Role administration: password hashes and resets, the three account
// profiles, forced removal of an account from every database, and the
// listing of accounts with their privileges.
//
// Names always go into statements as identifiers, so no role, database or
// schema name can change what a statement does. A password goes in as the
// verifier the server stores, computed here: no statement, error text or
// server log ever carries the password itself.
#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "members.hpp"
#include "maintenance.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

constexpr const char* shadow_password = R"(
            SELECT passwd FROM pg_shadow
            WHERE usename = %s
        )";

constexpr const char* authid_password = R"(
            SELECT rolpassword FROM pg_authid
            WHERE rolname = %s
        )";

// The server's own hashing method for new passwords.
constexpr const char* password_method = "SELECT current_setting('password_encryption')";

constexpr const char* end_sessions = R"(
                SELECT pg_terminate_backend(pg_stat_activity.pid)
                FROM pg_stat_activity
                WHERE pg_stat_activity.usename = %s
                AND pid <> pg_backend_pid()
            )";

constexpr const char* visited_databases =
    "SELECT datname FROM pg_database WHERE datistemplate = false";

constexpr const char* user_schemas = R"(
                        SELECT schema_name
                        FROM information_schema.schemata
                        WHERE schema_name NOT IN ('pg_catalog', 'information_schema')
                    )";

// The server's own roles are the names beginning with the literal "pg_"; the
// underscore is escaped so that it does not stand for any character.
constexpr const char* accounts_with_privileges = R"(
                SELECT 
                    r.rolname AS username,
                    r.rolsuper AS is_superuser,
                    r.rolcreaterole AS can_create_roles,
                    r.rolcreatedb AS can_create_db,
                    r.rolcanlogin AS can_login,
                    ARRAY(
                        SELECT privilege_type 
                        FROM information_schema.role_table_grants 
                        WHERE grantee = r.rolname
                        AND table_schema NOT IN ('pg_catalog', 'information_schema')
                        UNION
                        SELECT 'CONNECT' 
                        FROM pg_database d
                        WHERE has_database_privilege(r.rolname, d.datname, 'CONNECT')
                        AND d.datname = current_database()
                    ) AS privileges
                FROM pg_roles r
                WHERE r.rolname NOT LIKE 'pg\_%'
                ORDER BY r.rolname
            )";

// sql.SQL(text).format(*parts)
py::object compose(const qx::Call& call, const char* text, std::initializer_list<py::handle> parts) {
    py::tuple args(parts.size());
    size_t i = 0;
    for (py::handle part : parts) args[i++] = py::reinterpret_borrow<py::object>(part);
    return qx::attr<"format">(qx::call_attr<"SQL">(call.global("sql"), {py::str(text)}))(*args);
}

py::object identifier(const qx::Call& call, py::handle name) {
    return qx::call_attr<"Identifier">(call.global("sql"), {name});
}

py::object literal(const qx::Call& call, py::handle value) {
    return qx::call_attr<"Literal">(call.global("sql"), {value});
}

// sql.Literal of the verifier the server would store for `role`'s `password`,
// hashed with `method` (the server's password_encryption). The method is
// asked by the caller with a statement of its own: the driver asking it
// itself would wait for the server holding the interpreter lock.
py::object verifier_literal(const qx::Call& call, py::handle connection, py::handle method,
                            py::handle role, py::handle password) {
    // The driver would hash bytes too, and cut either at a NUL: a password
    // the caller never gave. Text only, and whole, as a literal has to be.
    if (!PyUnicode_Check(password.ptr()))
        qx::raise(PyExc_TypeError,
                  std::string("password must be str, not ") + Py_TYPE(password.ptr())->tp_name);
    if (PyUnicode_FindChar(password.ptr(), 0, 0, PyUnicode_GET_LENGTH(password.ptr()), 1) != -1)
        qx::raise(PyExc_ValueError, "A string literal cannot contain NUL (0x00) characters.");
    py::object verifier =
        qx::attr<"encrypt_password">(qx::attr<"extensions">(call.global("psycopg2")))(
            password, role, py::arg("scope") = connection, py::arg("algorithm") = method);
    return literal(call, verifier);
}

// a, b, c, d, e, f = row
std::array<py::object, 6> unpack6(py::handle row) {
    std::array<py::object, 6> values;
    size_t count = 0;
    for (py::handle value : row) {
        if (count == values.size())
            qx::raise(PyExc_ValueError, "too many values to unpack (expected 6)");
        values[count++] = py::reinterpret_borrow<py::object>(value);
    }
    if (count < values.size())
        qx::raise(PyExc_ValueError,
                  "not enough values to unpack (expected 6, got " + std::to_string(count) + ")");
    return values;
}

// left == right
bool equal(py::handle left, py::handle right) {
    int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_EQ);
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// Selects `name` through the property when the getter answers another name.
void switch_to(py::handle self, const char* name) {
    py::str wanted(name);
    if (!equal(wanted, qx::attr<"current_db">(self))) qx::set_attr<"current_db">(self, wanted);
}

// Back to the entry database when it is set and differs from `here`.
void switch_back(py::handle self, py::handle entry, py::handle here) {
    if (qx::truth(entry) && !equal(entry, here)) qx::set_attr<"current_db">(self, entry);
}

// ---------------------------------------------------------------- passwords

// With require_old_password the reset goes ahead only when old_password
// opens a session as the target role; nothing has changed before.
void check_old_password(const qx::Call& call, py::handle self, py::handle role,
                        py::handle old_password) {
    if (!qx::truth(old_password)) qx::raise(PyExc_ValueError, "旧密码不能为空");
    py::object connection;
    try {
        py::dict params = params_of(self, {From::host, From::port});
        params["user"] = role;
        params["password"] = old_password;
        params["dbname"] = "postgres";
        add_params(params, self, {From::charset});
        params["connect_timeout"] = connect_timeout;
        connection = connect(call, params);
    } catch (py::error_already_set& error) {
        if (!is_db_error(call, error)) throw;
        qx::raise_in_context(PyExc_ValueError, "旧密码验证失败，密码未修改", error);
    }
    qx::call_attr<"close">(connection);
}

// ---------------------------------------------------------------- account profiles

struct Profile {
    const char* created;
    const char* failed;
    bool needs_database;
    std::vector<const char*> grants;  // each formatted with the role
};

const Profile admin_profile{"已创建管理员账户 ", "创建管理员账户失败: ", false,
                            {"ALTER USER {} WITH SUPERUSER"}};

const Profile read_only_profile{
    "已创建只读账户 ", "创建只读账户失败: ", true,
    {"GRANT USAGE ON SCHEMA public TO {}", "GRANT SELECT ON ALL TABLES IN SCHEMA public TO {}",
     "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO {}"}};

const Profile default_profile{
    "已创建默认权限账户 ", "创建默认权限账户失败: ", true,
    {"GRANT USAGE ON SCHEMA public TO {}",
     "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {}",
     "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO {}",
     "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES "
     "TO {}",
     "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE ON SEQUENCES TO {}"}};

// One statement through the command interpreter, rendered for the object's
// connection.
void exec_rendered(py::handle self, const py::object& statement) {
    qx::call_attr<"exec_cmd">(
        self, {qx::call_attr<"as_string">(statement, {qx::attr<"connection">(self)})});
}

py::object create_account(const qx::Call& call, py::handle self, py::handle username,
                          py::handle password, const Profile& profile) {
    if (!qx::truth(username) || !qx::truth(password)) {
        say(self, "用户名和密码不能为空");
        return py::bool_(false);
    }
    check_name(username);
    py::object entry = qx::attr<"_current_db">(self);
    auto steps = [&]() -> py::object {
        try {
            py::object database = qx::attr<"_current_db">(self);
            if (profile.needs_database) {
                if (!qx::truth(database)) qx::raise(PyExc_RuntimeError, "当前未选择数据库");
                check_name(database);
            } else {
                switch_to(self, "postgres");
            }
            py::object role = identifier(call, username);
            // Through the interpreter like the statements it serves, failing
            // as they would on a broken connection or transaction.
            py::object method = py::list(
                qx::call_attr<"exec_cmd">(self, {py::str(password_method)}))[0][py::int_(0)];
            exec_rendered(self, compose(call, "CREATE USER {} WITH PASSWORD {}",
                                        {role, verifier_literal(call, qx::attr<"connection">(self),
                                                                method, username, password)}));
            if (profile.needs_database)
                exec_rendered(self, compose(call, "GRANT CONNECT ON DATABASE {} TO {}",
                                            {identifier(call, database), role}));
            for (const char* grant : profile.grants)
                exec_rendered(self, compose(call, grant, {role}));
        } catch (py::error_already_set& error) {
            if (!is_db_error(call, error)) throw;
            say(self, profile.failed, error.value());
            return py::bool_(false);
        }
        say(self, profile.created, username);
        return py::bool_(true);
    };
    return qx::finally(steps, [&] {
        if (profile.needs_database)
            switch_back(self, entry, qx::attr<"_current_db">(self));
        else
            switch_back(self, entry, py::str("postgres"));
    });
}

// ---------------------------------------------------------------- forced removal

// Statements on a new cursor of `connection`, closed afterwards.
template <class Body>
void on_cursor(const py::object& connection, Body&& body) {
    py::object cursor = qx::call_attr<"cursor">(connection);
    closing_cursor(cursor, [&]() -> py::object {
        body(cursor);
        return py::none();
    });
}

py::dict with_database(const py::dict& params, py::handle database) {
    py::dict copy = qx::call_attr<"copy">(params);
    copy["dbname"] = database;
    return copy;
}

// One database: the account's objects pass to the object's login role, what
// is left of them goes, and every privilege of the account there is revoked.
void visit(const qx::Call& call, py::handle self, py::handle account, py::handle db_name,
           const py::dict& conn_params) {
    MaintenanceConnection db;
    qx::finally(
        [&]() -> py::object {
            try {
                db.obtain(call, self, db_name, with_database(conn_params, db_name));
                qx::set_attr<"autocommit">(db.get(), Py_True);
                on_cursor(db.get(), [&](const py::object& cursor) {
                    py::object role = identifier(call, account);
                    auto execute = [&](const char* text, std::initializer_list<py::handle> parts) {
                        qx::call_attr<"execute">(cursor, {compose(call, text, parts)});
                    };
                    execute("REASSIGN OWNED BY {} TO {}",
                            {role, identifier(call, qx::attr<"user">(self))});
                    execute("DROP OWNED BY {} CASCADE", {role});
                    execute("REVOKE ALL ON DATABASE {} FROM {}", {identifier(call, db_name), role});
                    qx::call_attr<"execute">(cursor, {py::str(user_schemas)});
                    for (py::handle schema : first_values(qx::call_attr<"fetchall">(cursor))) {
                        py::object name = identifier(call, schema);
                        execute("REVOKE USAGE ON SCHEMA {} FROM {}", {name, role});
                        execute("REVOKE ALL ON ALL TABLES IN SCHEMA {} FROM {}", {name, role});
                        execute("REVOKE ALL ON ALL SEQUENCES IN SCHEMA {} FROM {}", {name, role});
                        execute("REVOKE ALL ON ALL FUNCTIONS IN SCHEMA {} FROM {}", {name, role});
                    }
                });
                say(self, "数据库 ", db_name, " 中的账户 ", account, " 相关对象已成功删除");
            } catch (py::error_already_set& error) {
                if (!is_db_error(call, error)) throw;
                say(self, "处理数据库 ", db_name, " 时出错: ", error.value());
            }
            return py::none();
        },
        [&] { db.release(call); });
}

}  // namespace

py::object getEncryAccountPassword(qx::Args<getEncryAccountPassword_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], username = a["username"];
    if (!qx::truth(username)) qx::raise(PyExc_ValueError, "角色名不能为空");
    // Compared as the server's name type, which is cut at its limit.
    check_name(username);
    auto no_password = [&] {
        qx::raise(PyExc_ValueError, "角色 '" + qx::str(username) + "' 没有设置密码");
    };
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, "查询角色密码失败: ", [&]() -> py::object {
            cursor = qx::call_attr<"cursor">(qx::attr<"connection">(self));
            py::tuple params = py::make_tuple(username);
            try {
                qx::call_attr<"execute">(cursor, {py::str(shadow_password), params});
                py::object row = qx::call_attr<"fetchone">(cursor);
                if (!row.is_none()) {
                    py::object hash = row[py::int_(0)];
                    if (!qx::truth(hash)) no_password();
                    return hash;
                }
            } catch (py::error_already_set& error) {
                // Without the right to read pg_shadow the second source may still answer.
                if (!is_db_error(call, error)) throw;
            }
            qx::call_attr<"execute">(cursor, {py::str(authid_password), params});
            py::object row = qx::call_attr<"fetchone">(cursor);
            if (row.is_none())
                qx::raise(PyExc_ValueError, "角色 '" + qx::str(username) + "' 不存在");
            py::object hash = row[py::int_(0)];
            if (!qx::truth(hash)) no_password();
            return hash;
        });
    });
}

py::object resetPassword(qx::Args<resetPassword_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], new_password = a["new_password"], username = a["username"];
    if (!qx::truth(new_password)) qx::raise(PyExc_ValueError, "新密码不能为空");
    py::object user = qx::attr<"user">(self);
    py::object target_user =
        qx::truth(username) ? py::reinterpret_borrow<py::object>(username) : user;
    check_name(target_user);
    bool is_current_user = equal(target_user, user);
    if (qx::truth(a["require_old_password"]))
        check_old_password(call, self, target_user, a["old_password"]);

    py::object entry = py::none();
    py::object cursor = py::none();
    auto steps = [&]() -> py::object {
        return reporting_db_errors(call, self, "重置密码失败: ", [&]() -> py::object {
            entry = qx::attr<"_current_db">(self);
            switch_to(self, "postgres");
            py::object role = identifier(call, target_user);
            py::object connection = qx::attr<"connection">(self);
            cursor = qx::call_attr<"cursor">(connection);
            qx::call_attr<"execute">(cursor, {py::str(password_method)});
            py::object method = qx::call_attr<"fetchone">(cursor)[py::int_(0)];
            qx::call_attr<"execute">(
                cursor, {compose(call, "ALTER ROLE {} WITH PASSWORD {}",
                                 {role, verifier_literal(call, connection, method, target_user,
                                                         new_password)})});
            qx::call_attr<"commit">(connection);
            say(self, "用户 ", target_user, " 的密码已更新");
            if (is_current_user) {
                qx::set_attr<"password">(self, new_password);
                qx::call_attr<"_safe_disconnect">(self);
                qx::call_attr<"connect_server">(self);
                say(self, "已使用新密码重新连接数据库");
            }
            return py::none();
        });
    };
    return qx::finally(steps, [&] {
        if (!cursor.is_none()) qx::call_attr<"close">(cursor);
        switch_back(self, entry, py::str("postgres"));
    });
}

py::object createAdminAccount(qx::Args<createAdminAccount_def> a) {
    return create_account(a.call(), a["self"], a["username"], a["password"], admin_profile);
}

py::object createOnlyReadAccount(qx::Args<createOnlyReadAccount_def> a) {
    return create_account(a.call(), a["self"], a["username"], a["password"], read_only_profile);
}

py::object createDefaultAccount(qx::Args<createDefaultAccount_def> a) {
    return create_account(a.call(), a["self"], a["username"], a["password"], default_profile);
}

py::object deleteAccountAnyWay(qx::Args<deleteAccountAnyWay_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], account = a["account_name"];
    if (!qx::truth(account)) {
        say(self, "用户名不能为空");
        return py::bool_(false);
    }
    check_name(account);
    // Its own login role would lose everything it owns everywhere and still
    // not be dropped: refused before anything is touched.
    if (equal(account, qx::attr<"user">(self))) {
        say(self, "不能删除当前登录的账户 ", account);
        return py::bool_(false);
    }
    py::object original_db = qx::attr<"_current_db">(self);
    py::dict conn_params =
        params_of(self, {From::host, From::port, From::user, From::password, From::charset});
    MaintenanceConnection admin;

    auto steps = [&]() -> py::object {
        try {
            py::str postgres("postgres");
            py::dict admin_conn_params = with_database(conn_params, postgres);
            admin.obtain(call, self, postgres, admin_conn_params);
            qx::set_attr<"autocommit">(admin.get(), Py_True);
            py::list all_dbs;
            on_cursor(admin.get(), [&](const py::object& cursor) {
                qx::call_attr<"execute">(cursor, {py::str(end_sessions), py::make_tuple(account)});
                qx::call_attr<"execute">(cursor, {py::str(visited_databases)});
                all_dbs = first_values(qx::call_attr<"fetchall">(cursor));
            });
            for (py::handle db_name : all_dbs) visit(call, self, account, db_name, conn_params);

            // The role goes on a direct connection of its own.
            admin.release(call);
            admin.open_direct(call, admin_conn_params);
            qx::set_attr<"autocommit">(admin.get(), Py_True);
            on_cursor(admin.get(), [&](const py::object& cursor) {
                qx::call_attr<"execute">(
                    cursor, {compose(call, "DROP ROLE IF EXISTS {}", {identifier(call, account)})});
            });
            say(self, "账户 ", account, " 已成功从系统中删除");
        } catch (py::error_already_set& error) {
            if (!is_db_error(call, error)) throw;
            say(self, "删除账户失败: ", error.value());
            return py::bool_(false);
        }
        return py::bool_(true);
    };
    return qx::finally(steps, [&] {
        admin.release(call);
        if (qx::truth(original_db)) qx::call_attr<"use_database">(self, {original_db});
    });
}

py::object showAllAccountWithPermission(qx::Args<showAllAccountWithPermission_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"];
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, "获取账户权限信息失败: ", [&]() -> py::object {
            cursor = qx::call_attr<"cursor">(qx::attr<"connection">(self));
            qx::call_attr<"execute">(cursor, {py::str(accounts_with_privileges)});
            py::list result;
            for (py::handle row : qx::call_attr<"fetchall">(cursor)) {
                auto [username, is_superuser, can_create_roles, can_create_db, can_login,
                      privileges] = unpack6(row);
                py::dict flags;
                flags["can_create_roles"] = py::bool_(qx::truth(can_create_roles));
                flags["can_create_db"] = py::bool_(qx::truth(can_create_db));
                flags["can_login"] = py::bool_(qx::truth(can_login));
                flags["privileges"] =
                    qx::truth(privileges) ? qx::builtin("list")(privileges) : py::list();
                result.append(py::make_tuple(username, py::bool_(qx::truth(is_superuser)), flags));
            }
            return result;
        });
    });
}

}  // namespace qxpg
