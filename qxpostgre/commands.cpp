// The command interpreter: plain SQL, psql meta-commands and the MySQL-style
// USE, DESCRIBE / DESC and SHOW forms, all on the object's connection.
#include "members.hpp"
#include "support.hpp"
#include "pool.hpp"

namespace qxpg {
namespace {

// Relations outside the two system schemas.
constexpr const char* user_relations = R"(
            SELECT table_name, table_type
            FROM information_schema.tables
            WHERE table_schema NOT IN ('pg_catalog', 'information_schema')
        )";

// The column listing of "describe ", "desc " and "show columns from ".
constexpr const char* column_listing = R"(
                SELECT 
                    column_name as "Field",
                    data_type as "Type",
                    is_nullable as "Null",
                    column_default as "Default",
                    '' as "Extra"
                FROM information_schema.columns
                WHERE table_name = %s
                ORDER BY ordinal_position
            )";

constexpr const char* non_template_databases =
    "SELECT datname FROM pg_database WHERE datistemplate = false";

constexpr const char* meta_columns = R"(
            SELECT 
                column_name, data_type, 
                is_nullable, column_default
            FROM information_schema.columns
            WHERE table_name = %s
            )";

constexpr const char* user_routines = R"(
            SELECT routine_name, routine_type
            FROM information_schema.routines
            WHERE routine_schema NOT IN ('pg_catalog', 'information_schema')
            )";

constexpr const char* show_tables = R"(
                SELECT table_name as "Tables_in_<qxdatabase>"
                FROM information_schema.tables
                WHERE table_schema NOT IN ('pg_catalog', 'information_schema')
            )";

constexpr const char* show_index = R"(
                SELECT 
                    indexname as "Key_name",
                    indexdef as "Index_type"
                FROM pg_indexes
                WHERE tablename = %s
            )";

constexpr const char* table_status = R"(
                SELECT 
                    table_name as "Name",
                    'InnoDB' as "Engine",
                    0 as "Version",
                    'Dynamic' as "Row_format",
                    0 as "Rows",
                    0 as "Avg_row_length",
                    0 as "Data_length",
                    0 as "Max_data_length",
                    0 as "Index_length",
                    0 as "Data_free",
                    NULL as "Auto_increment",
                    NULL as "Create_time",
                    NULL as "Update_time",
                    NULL as "Check_time",
                    'utf8_general_ci' as "Collation",
                    NULL as "Checksum",
                    '' as "Create_options",
                    '' as "Comment"
                FROM information_schema.tables
                WHERE table_schema NOT IN ('pg_catalog', 'information_schema')
            )";

bool starts_with(py::handle text, const char* prefix) {
    return qx::truth(qx::call_attr<"startswith">(text, {py::str(prefix)}));
}

bool equals(py::handle text, const char* value) {
    int same = PyObject_RichCompareBool(text.ptr(), py::str(value).ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    return same != 0;
}

bool equals_any(py::handle text, std::initializer_list<const char*> values) {
    for (const char* value : values)
        if (equals(text, value)) return true;
    return false;
}

// "<prefix>{value}" as an f-string builds it.
py::object message(const char* prefix, py::handle value) {
    auto check = [](PyObject* raw) {
        if (raw == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(raw);
    };
    py::object text = check(PyObject_Format(value.ptr(), py::str("").ptr()));
    return check(PyUnicode_Concat(py::str(prefix).ptr(), text.ptr()));
}

// The word after the command keyword, letter case kept; later words ignored.
py::object second_word(py::handle cmd) { return qx::call_attr<"split">(cmd)[py::int_(1)]; }

py::object run(py::handle cursor, const char* statement) {
    return qx::call_attr<"execute">(cursor, {py::str(statement)});
}

py::object run(py::handle cursor, const char* statement, py::handle parameter) {
    return qx::call_attr<"execute">(cursor, {py::str(statement), py::make_tuple(parameter)});
}

// `text` with every match of `pattern` removed, ignoring letter case.
py::object remove_all(const qx::Call& call, const char* pattern, py::handle text) {
    py::object re = call.global("re");
    return qx::attr<"sub">(re)(pattern, "", text, py::arg("flags") = qx::attr<"IGNORECASE">(re));
}

// Lets go of the object's connection before "use " or "\c " puts a new
// direct one in its place: a connection borrowed from the class pool goes
// back to the pool (and is no longer the object's), a direct one is closed.
void release_for_switch(const qx::Call& call, py::handle self) {
    py::object connection = qx::attr<"connection">(self);
    if (qx::truth(qx::attr<"_using_pool_connection">(self)) && give_back(call, self, connection)) {
        qx::set_attr<"connection">(self, py::none());
        qx::set_attr<"_using_pool_connection">(self, Py_False);
        return;
    }
    qx::call_attr<"close">(connection);
}

// Switches the object to another database on a new direct connection; the
// database bookkeeping stays as it was, auto-commit stays at the driver's
// default.
py::object switch_database(const qx::Call& call, py::handle self, py::handle cmd) {
    py::object new_db = second_word(cmd);
    release_for_switch(call, self);
    py::dict params;
    params["dbname"] = new_db;
    add_params(params, self, {From::user, From::password, From::host, From::port});
    qx::set_attr<"connection">(self, connect(call, params));
    qx::set_attr<"_using_pool_connection">(self, Py_False);
    return new_db;
}

// The command text of exec_cmd, normalised: stripped, one trailing ";" cut
// and the rest stripped again; with the tests of the dispatch on its
// lower-cased copy. A plain str is read in place, as no character outside
// ASCII lower-cases to a letter of the dispatch's keywords; anything else
// goes through its own methods.
class Command {
public:
    explicit Command(py::handle cmd) {
        if (PyUnicode_CheckExact(cmd.ptr())) {
            if (PyUnicode_READY(cmd.ptr()) < 0) throw py::error_already_set();
            text_ = stripped(cmd);
        } else {
            text_ = qx::call_attr<"strip">(cmd);
            if (qx::truth(qx::call_attr<"endswith">(text_, {";"_name})))
                text_ =
                    qx::call_attr<"strip">(text_[py::slice(py::none(), py::int_(-1), py::none())]);
        }
        plain_ = PyUnicode_CheckExact(text_.ptr());
    }

    const py::object& text() const { return text_; }

    bool starts_with_backslash() const {
        if (plain_) return PyUnicode_GET_LENGTH(text_.ptr()) > 0 && at(0) == '\\';
        return qx::truth(qx::call_attr<"startswith">(text_, {"\\"_name}));
    }

    // cmd.lower().startswith(prefix), for a prefix in lower-case ASCII.
    bool lower_starts_with(const char* prefix) {
        if (!plain_) return qx::truth(qx::call_attr<"startswith">(lower(), {py::str(prefix)}));
        Py_ssize_t size = PyUnicode_GET_LENGTH(text_.ptr()), i = 0;
        for (; prefix[i] != '\0'; ++i) {
            if (i >= size) return false;
            Py_UCS4 c = at(i);
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (c != static_cast<Py_UCS4>(prefix[i])) return false;
        }
        return true;
    }

    // cmd.lower(), made when first needed.
    const py::object& lower() {
        if (!lower_) lower_ = qx::call_attr<"lower">(text_);
        return lower_;
    }

private:
    Py_UCS4 at(Py_ssize_t i) const {
        return PyUnicode_READ(PyUnicode_KIND(text_.ptr()), PyUnicode_DATA(text_.ptr()), i);
    }

    static py::object stripped(py::handle cmd) {
        PyObject* text = cmd.ptr();
        const int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
        auto space = [&](Py_ssize_t i) {
            return Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i));
        };
        Py_ssize_t start = 0, end = size;
        while (start < end && space(start)) ++start;
        while (end > start && space(end - 1)) --end;
        if (end > start && PyUnicode_READ(kind, data, end - 1) == ';') {
            --end;
            while (end > start && space(end - 1)) --end;
        }
        if (start == 0 && end == size) return py::reinterpret_borrow<py::object>(cmd);
        PyObject* part = PyUnicode_Substring(text, start, end);
        if (part == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(part);
    }

    py::object text_;
    py::object lower_;
    bool plain_ = false;
};

}  // namespace

py::object exec_cmd(qx::Args<exec_cmd_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"];
    py::object cursor = py::none();
    // The report comes before the cursor is closed, as except before finally.
    return closing_cursor(cursor, [&]() -> py::object {
        try {
            Command cmd(a["cmd"]);
            if (cmd.starts_with_backslash())
                return qx::call_attr<"_handle_psql_meta_command">(self, {cmd.text()});

            if (cmd.lower_starts_with("use ")) {
                py::object new_db = switch_database(call, self, cmd.text());
                return message("Database changed to: ", new_db);
            }
            if (cmd.lower_starts_with("describe ") || cmd.lower_starts_with("desc ")) {
                py::object table_name = remove_all(call, R"((describe|desc)\s+)", cmd.lower());
                cursor = cursor_of(self);
                run(cursor, column_listing, table_name);
                return qx::call_attr<"fetchall">(cursor);
            }
            if (cmd.lower_starts_with("show "))
                return qx::call_attr<"_handle_mysql_show_command">(self, {cmd.text()});

            cursor = cursor_of(self);
            qx::call_attr<"execute">(cursor, {cmd.text()});
            try {
                py::object result = qx::call_attr<"fetchall">(cursor);
                return qx::truth(result) ? result : py::none();
            } catch (py::error_already_set& error) {
                // No result set to fetch (INSERT, DDL, BEGIN and the like).
                if (qx::matches(error,
                                qx::attr<"ProgrammingError">(call.global("psycopg2"_name)).ptr()))
                    return py::none();
                throw;
            }
        } catch (py::error_already_set& error) {
            report_error(self, "执行数据库命令发生错误:", error);
            throw;
        }
    });
}

py::object handle_psql_meta_command(qx::Args<handle_psql_meta_command_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"];
    py::handle cmd = a["cmd"];
    // Opened on every path and left for the garbage collector to close.
    py::object cursor = qx::call_attr<"cursor">(qx::attr<"connection">(self));

    if (equals_any(cmd, {"\\dt", "\\dt+"})) {
        run(cursor, user_relations);
        return qx::call_attr<"fetchall">(cursor);
    }
    if (equals_any(cmd, {"\\l", "\\list"})) {
        run(cursor, non_template_databases);
        return qx::call_attr<"fetchall">(cursor);
    }
    if (starts_with(cmd, "\\c ")) {
        py::object new_db = switch_database(call, self, cmd);
        return message("Switched to qxdatabase: ", new_db);
    }
    if (starts_with(cmd, "\\d ")) {
        run(cursor, meta_columns, second_word(cmd));
        return qx::call_attr<"fetchall">(cursor);
    }
    if (equals(cmd, "\\du")) {
        run(cursor, "SELECT rolname, rolcanlogin FROM pg_roles");
        return qx::call_attr<"fetchall">(cursor);
    }
    if (equals(cmd, "\\dn")) {
        run(cursor, "SELECT nspname FROM pg_namespace");
        return qx::call_attr<"fetchall">(cursor);
    }
    if (equals(cmd, "\\df")) {
        run(cursor, user_routines);
        return qx::call_attr<"fetchall">(cursor);
    }
    return message("Unsupported psql meta-command: ", cmd);
}

py::object handle_mysql_show_command(qx::Args<handle_mysql_show_command_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"];
    py::handle cmd = a["cmd"];
    py::object cmd_lower = qx::call_attr<"lower">(cmd);
    // Opened on every path and left for the garbage collector to close.
    py::object cursor = qx::call_attr<"cursor">(qx::attr<"connection">(self));

    // A whole-text form, bare or with one trailing ";".
    auto is = [&cmd_lower](const char* form) {
        return equals_any(cmd_lower, {form, (std::string(form) + ";").c_str()});
    };
    // The table name: the text with every occurrence of the prefix removed.
    auto name_after = [&](const char* prefix) { return remove_all(call, prefix, cmd_lower); };

    if (is("show transaction_isolation")) {
        run(cursor, "SHOW transaction_isolation");
        return qx::call_attr<"fetchone">(cursor);
    }
    if (is("")) {
        run(cursor, "");
        return qx::call_attr<"fetchone">(cursor);
    }
    if (is("show tables")) {
        run(cursor, show_tables);
        return qx::call_attr<"fetchall">(cursor);
    }
    if (is("show databases")) {
        run(cursor, "SELECT datname as Database FROM pg_database WHERE datistemplate = false");
        return qx::call_attr<"fetchall">(cursor);
    }
    if (starts_with(cmd_lower, "show columns from ")) {
        run(cursor, column_listing, name_after("show columns from "));
        return qx::call_attr<"fetchall">(cursor);
    }
    if (starts_with(cmd_lower, "show create table ")) {
        run(cursor, R"(SELECT pg_get_tabledef(%s) as "Create Table")", name_after("show create table "));
        return qx::call_attr<"fetchone">(cursor);
    }
    if (starts_with(cmd_lower, "show index from ")) {
        run(cursor, show_index, name_after("show index from "));
        return qx::call_attr<"fetchall">(cursor);
    }
    if (is("show table status")) {
        run(cursor, table_status);
        return qx::call_attr<"fetchall">(cursor);
    }
    return message("Unsupported MySQL SHOW command: ", cmd);
}

}  // namespace qxpg
