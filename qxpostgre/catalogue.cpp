// Catalogue listings and existence tests, one fixed query each. Each method
// keeps its own error handling: some answer False, some report and re-raise.
#include "members.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

// The placeholders take the schema first, then the name. The name is lower-cased on both sides, so
// "Orders" finds "orders", while the schema must match exactly.
constexpr const char* table_exists = R"(
                SELECT EXISTS (
                    SELECT 1 
                    FROM information_schema.tables 
                    WHERE table_schema = %s 
                    AND LOWER(table_name) = LOWER(%s)
                )
            )";

constexpr const char* view_exists = R"(
                SELECT EXISTS (
                    SELECT 1 
                    FROM information_schema.views 
                    WHERE table_schema = %s 
                    AND LOWER(table_name) = LOWER(%s)
                )
            )";

// Covers the views of each schema but the two system ones. Names come without their schema, so a
// view name used in two schemas appears twice.
constexpr const char* user_views = R"(
                SELECT table_name 
                FROM information_schema.views 
                WHERE table_schema NOT IN ('pg_catalog', 'information_schema')
            )";

// Limited to the public schema, unlike user_views. information_schema.tables also holds views, so
// the views of public are listed too.
constexpr const char* public_tables = R"(
            SELECT table_name
            FROM information_schema.tables
            WHERE table_schema = 'public'
        )";

// exists_table / exists_view: the server's answer, False on a database error.
py::object exists_in(const qx::Call& call, py::handle self, py::handle name, py::handle schema,
                     const char* statement, const char* failure) {
    py::object cursor = cursor_of(self);
    return closing_cursor(cursor, [&]() -> py::object {
        try {
            qx::call_attr<"execute">(cursor, {py::str(statement), py::make_tuple(schema, name)});
            return qx::call_attr<"fetchone">(cursor)[py::int_(0)];
        } catch (py::error_already_set& error) {
            if (!is_db_error(call, error)) throw;
            say(self, failure, error.value());
            return py::bool_(false);
        }
    });
}

// showDatabases / showViews: the names, a database error reported and re-raised.
py::object names_of(const qx::Call& call, py::handle self, const char* statement,
                    const char* failure) {
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, failure, [&]() -> py::object {
            cursor = cursor_of(self);
            qx::call_attr<"execute">(cursor, {py::str(statement)});
            return first_values(qx::call_attr<"fetchall">(cursor));
        });
    });
}

}  // namespace

py::object exists_db(qx::Args<exists_db_def> a) {
    // Compared as the server's name type, which is cut at its limit.
    check_name(a["database_name"]);
    // Unprotected: an error leaves the cursor to the garbage collector.
    py::object cursor = cursor_of(a["self"]);
    qx::call_attr<"execute">(cursor, {py::str("SELECT datname FROM pg_database WHERE datname = %s"),
                                      py::make_tuple(a["database_name"])});
    py::object result = qx::call_attr<"fetchone">(cursor);
    qx::call_attr<"close">(cursor);
    return py::bool_(!result.is_none());
}

py::object exists_table(qx::Args<exists_table_def> a) {
    return exists_in(a.call(), a["self"], a["tb_name"], a["schema"], table_exists,
                     "查询表是否存在时发生错误: ");
}

py::object exists_view(qx::Args<exists_view_def> a) {
    return exists_in(a.call(), a["self"], a["view_name"], a["schema"], view_exists,
                     "查询视图是否存在时发生错误: ");
}

py::object showDatabases(qx::Args<showDatabases_def> a) {
    // The filter leaves out template databases such as template0 and template1.
    return names_of(a.call(), a["self"],
                    "SELECT datname FROM pg_database WHERE datistemplate = false",
                    "获取数据库列表失败: ");
}

py::object showViews(qx::Args<showViews_def> a) {
    return names_of(a.call(), a["self"], user_views, "获取视图列表失败: ");
}

py::object showTables(qx::Args<showTables_def> a) {
    py::handle self = a["self"];
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        try {
            cursor = cursor_of(self);
            qx::call_attr<"execute">(cursor, {py::str(public_tables)});
            py::object result = qx::call_attr<"fetchall">(cursor);
            return first_values(result);
        } catch (py::error_already_set& error) {
            report_error(self, "查询表失败:", error);
            throw;
        }
    });
}

}  // namespace qxpg
