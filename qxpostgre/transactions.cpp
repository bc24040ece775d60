// Transactions, commit mode and isolation level of the object's connection.
#include "members.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

// Server text of SHOW transaction_isolation and the text SET TRANSACTION
// takes, per Isolation_Status member.
struct Level {
    const char* member;
    const char* shown;
    const char* sent;
};
constexpr Level levels[] = {
    {"read_uncommitted", "read uncommitted", "READ UNCOMMITTED"},
    {"read_committed", "read committed", "READ COMMITTED"},
    {"repeatable_read", "repeatable read", "REPEATABLE READ"},
    {"serializable", "serializable", "SERIALIZABLE"},
};

// Transaction statements go to the server as text, through the interpreter.
py::object through_exec_cmd(py::handle self, py::handle statement) {
    qx::call_attr<"exec_cmd">(self, {statement});
    return py::none();
}

// COMMIT or ROLLBACK. With auto-commit off the driver opens a transaction
// before a statement only while it believes none is open, and a COMMIT it
// did not send leaves it believing one is: every later statement would then
// commit on its own. So the driver's own commit or rollback, which sends the
// same text, ends a transaction it opened; with none of its own open, the
// text goes with auto-commit on for that one statement, so that the driver
// neither opens one to carry it nor believes one open after it.
py::object ending(const qx::Call& call, py::handle self, py::handle statement,
                  py::handle driver_method) {
    py::object connection = qx::attr<"connection">(self);
    if (connection.is_none() || qx::truth(qx::attr<"closed">(connection)) ||
        qx::truth(qx::attr<"autocommit">(connection)))
        return through_exec_cmd(self, statement);
    py::object extensions = qx::attr<"extensions">(call.global("psycopg2"_name));
    py::object status = qx::attr<"status">(connection);
    if (status.equal(qx::attr<"STATUS_BEGIN">(extensions))) {
        try {
            qx::call_method(connection, driver_method);
        } catch (py::error_already_set& error) {
            report_error(self, "执行数据库命令发生错误:", error);
            throw;
        }
        return py::none();
    }
    if (!status.equal(qx::attr<"STATUS_READY">(extensions)))
        return through_exec_cmd(self, statement);
    qx::set_attr<"autocommit">(connection, Py_True);
    return qx::finally([&] { return through_exec_cmd(self, statement); },
                       [&] {
                           if (!qx::truth(qx::attr<"closed">(connection)))
                               qx::set_attr<"autocommit">(connection, Py_False);
                       });
}

py::object established(py::handle self) {
    py::object connection = qx::attr<"connection">(self);
    if (connection.is_none())
        qx::raise(PyExc_RuntimeError, "Database connection is not established");
    return connection;
}

const char* mode_word(bool autocommit) { return autocommit ? "自动" : "手动"; }

}  // namespace

py::object startTransAction(qx::Args<startTransAction_def> a) {
    return through_exec_cmd(a["self"], "BEGIN"_name);
}
py::object commit(qx::Args<commit_def> a) {
    return ending(a.call(), a["self"], "COMMIT"_name, "commit"_name);
}
py::object rollback(qx::Args<rollback_def> a) {
    return ending(a.call(), a["self"], "ROLLBACK"_name, "rollback"_name);
}

py::object commit_status_get(qx::Args<commit_status_get_def> a) {
    const qx::Call& call = a.call();
    bool autocommit = qx::truth(qx::attr<"autocommit">(established(a["self"])));
    return qx::getattr(call.global("Commit_Status"_name),
                       autocommit ? "auto_commit"_name : "manual_commit"_name);
}

py::object commit_status_set(qx::Args<commit_status_set_def> a) {
    py::handle self = a["self"];
    py::object connection = established(self);
    bool old = qx::truth(qx::attr<"autocommit">(connection));
    qx::set_attr<"autocommit">(connection, boolean(qx::truth(qx::enum_value(a["status"]))));
    if (qx::truth(qx::attr<"debug">(self))) {
        bool now = qx::truth(qx::attr<"autocommit">(connection));
        qx::print(
            py::str(std::string("提交模式从'") + mode_word(old) + "'改为'" + mode_word(now) + "'"));
    }
    return py::none();
}

py::object isolation_get(qx::Args<isolation_get_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"];
    py::object cursor;
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, "获取事务隔离级别失败: ", [&]() -> py::object {
            cursor = cursor_of(self);
            qx::call_attr<"execute">(cursor, {py::str("SHOW transaction_isolation")});
            py::object row = qx::call_attr<"fetchone">(cursor);
            py::object level =
                qx::call_attr<"strip">(qx::call_attr<"lower">(qx::subscript(row, py::int_(0))));
            py::object status = call.global("Isolation_Status");
            for (const Level& l : levels)
                if (level.equal(py::str(l.shown))) return qx::getattr(status, py::str(l.member));
            say(self, "未知的事务隔离级别: ", level);
            return py::none();
        });
    });
}

py::object isolation_set(qx::Args<isolation_set_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], iso_status = a["iso_status"];
    py::object connection = qx::attr<"connection">(self);
    if (connection.is_none() || qx::truth(qx::attr<"closed">(connection)))
        qx::raise(PyExc_ValueError, "数据库连接不可用");
    py::object status = call.global("Isolation_Status");
    if (!py::isinstance(iso_status, status))
        qx::raise(PyExc_ValueError, "必须提供 isolation_status 枚举值");
    py::dict texts;
    for (const Level& l : levels) texts[qx::getattr(status, py::str(l.member))] = py::str(l.sent);

    py::object cursor;
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, "设置事务隔离级别失败: ", [&]() -> py::object {
            cursor = cursor_of(self);
            py::object level;
            try {
                level = qx::subscript(texts, iso_status);
            } catch (py::error_already_set& missing) {
                if (!qx::matches(missing, PyExc_KeyError)) throw;
                qx::raise_in_context(PyExc_ValueError, "不支持的隔离级别: " + qx::str(iso_status),
                                     missing);
            }
            if (iso_status.equal(qx::attr<"read_uncommitted">(status)))
                say(self,
                    "警告: PostgreSQL实际上不支持READ UNCOMMITTED隔离级别，将自动转为READ COMMITTED");
            qx::call_attr<"execute">(cursor, {py::str("SET TRANSACTION ISOLATION LEVEL ") + level});
            say(self, "事务隔离级别已设置为: ", level);
            return py::none();
        });
    });
}

}  // namespace qxpg
