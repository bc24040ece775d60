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

const Name begin{"BEGIN"}, commit_word{"COMMIT"}, rollback_word{"ROLLBACK"};

// Transaction statements go to the server as text, through the interpreter.
py::object through_exec_cmd(qx::Call& call, const Name& statement) {
    call_method(call[0], names::exec_cmd, statement.get());
    return py::none();
}

py::object established(py::handle self) {
    py::object connection = get(self, names::connection);
    if (connection.is_none())
        qx::raise(PyExc_RuntimeError, "Database connection is not established");
    return connection;
}

const char* mode_word(bool autocommit) { return autocommit ? "自动" : "手动"; }

}  // namespace

py::object startTransAction(qx::Call& call) { return through_exec_cmd(call, begin); }
py::object commit(qx::Call& call) { return through_exec_cmd(call, commit_word); }
py::object rollback(qx::Call& call) { return through_exec_cmd(call, rollback_word); }

py::object commit_status_get(qx::Call& call) {
    bool autocommit = truthy(get(established(call[0]), names::autocommit));
    return get(global(call, names::Commit_Status),
               autocommit ? names::auto_commit : names::manual_commit);
}

py::object commit_status_set(qx::Call& call) {
    py::handle self = call[0];
    py::object connection = established(self);
    bool old = truthy(connection.attr("autocommit"));
    connection.attr("autocommit") = py::bool_(truthy(call[1].attr("value")));
    if (truthy(self.attr("debug"))) {
        bool now = truthy(connection.attr("autocommit"));
        qx::print(
            py::str(std::string("提交模式从'") + mode_word(old) + "'改为'" + mode_word(now) + "'"));
    }
    return py::none();
}

py::object isolation_get(qx::Call& call) {
    py::handle self = call[0];
    py::object cursor;
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, "获取事务隔离级别失败: ", [&]() -> py::object {
            cursor = cursor_of(self);
            cursor.attr("execute")("SHOW transaction_isolation");
            py::object level = qx::subscript(cursor.attr("fetchone")(), py::int_(0))
                                   .attr("lower")()
                                   .attr("strip")();
            py::object status = call.global("Isolation_Status");
            for (const Level& l : levels)
                if (level.equal(py::str(l.shown))) return status.attr(l.member);
            say(self, "未知的事务隔离级别: ", level);
            return py::none();
        });
    });
}

py::object isolation_set(qx::Call& call) {
    py::handle self = call[0], iso_status = call[1];
    py::object connection = self.attr("connection");
    if (connection.is_none() || truthy(connection.attr("closed")))
        qx::raise(PyExc_ValueError, "数据库连接不可用");
    py::object status = call.global("Isolation_Status");
    if (!py::isinstance(iso_status, status))
        qx::raise(PyExc_ValueError, "必须提供 isolation_status 枚举值");
    py::dict texts;
    for (const Level& l : levels) texts[status.attr(l.member)] = py::str(l.sent);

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
            if (iso_status.equal(status.attr("read_uncommitted")))
                say(self,
                    "警告: PostgreSQL实际上不支持READ UNCOMMITTED隔离级别，将自动转为READ COMMITTED");
            cursor.attr("execute")(py::str("SET TRANSACTION ISOLATION LEVEL ") + level);
            say(self, "事务隔离级别已设置为: ", level);
            return py::none();
        });
    });
}

}  // namespace qxpg
