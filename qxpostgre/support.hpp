// Small helpers the connection object's behaviour files share.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>

#include "qx/toolkit.hpp"

namespace qxpg {

// ---------------------------------------------------------------- defaults

// The server port when the caller names none (or 0).
constexpr int default_port = 5432;
// The class pool's size when the caller names none, and on database switches.
constexpr int default_minconn = 1;
constexpr int default_maxconn = 10;
// How long stopping the health check, and the interpreter's exit, wait for
// its thread, in seconds.
constexpr int healthcheck_stop_wait = 2;
// The time-out of the object's own direct connections, in seconds.
constexpr int connect_timeout = 10;

// ---------------------------------------------------------------- names

// An attribute, method or global name, or a constant text, made into an
// interned str on first use and kept for the life of the process: the hot
// paths then neither decode nor hash a C string on every call.
class Name {
public:
    explicit constexpr Name(const char* text) : text_(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    py::handle get() const {
        if (interned_ == nullptr && (interned_ = PyUnicode_InternFromString(text_)) == nullptr)
            throw py::error_already_set();
        return interned_;
    }
    const char* text() const { return text_; }

private:
    const char* text_;
    mutable PyObject* interned_ = nullptr;
};

namespace names {
#define QXPG_NAME(id) inline constinit Name id{#id}
QXPG_NAME(connection);
QXPG_NAME(cursor);
QXPG_NAME(execute);
QXPG_NAME(fetchall);
QXPG_NAME(fetchone);
QXPG_NAME(close);
QXPG_NAME(closed);
QXPG_NAME(commit);
QXPG_NAME(autocommit);
QXPG_NAME(debug);
QXPG_NAME(use_pool);
QXPG_NAME(_using_pool_connection);
QXPG_NAME(_connection_pool);
QXPG_NAME(_current_db);
QXPG_NAME(_safe_disconnect);
QXPG_NAME(_handle_psql_meta_command);
QXPG_NAME(_handle_mysql_show_command);
QXPG_NAME(exec_cmd);
QXPG_NAME(exists_table);
QXPG_NAME(exists_view);
QXPG_NAME(getconn);
QXPG_NAME(putconn);
QXPG_NAME(value);
QXPG_NAME(host);
QXPG_NAME(port);
QXPG_NAME(user);
QXPG_NAME(password);
QXPG_NAME(charset);
QXPG_NAME(psycopg2);
QXPG_NAME(connect);
QXPG_NAME(Error);
QXPG_NAME(ProgrammingError);
QXPG_NAME(Sql_Status);
QXPG_NAME(Commit_Status);
QXPG_NAME(unconnected);
QXPG_NAME(connected);
QXPG_NAME(disconnected);
QXPG_NAME(auto_commit);
QXPG_NAME(manual_commit);
QXPG_NAME(sql);
QXPG_NAME(SQL);
QXPG_NAME(Identifier);
QXPG_NAME(Literal);
QXPG_NAME(format);
QXPG_NAME(as_string);
QXPG_NAME(strip);
QXPG_NAME(lower);
QXPG_NAME(replace);
#undef QXPG_NAME
}  // namespace names

// o.<name>
inline py::object get(py::handle object, const Name& name) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name.get().ptr());
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// o.<name> = value
inline void set(py::handle object, const Name& name, py::handle value) {
    if (PyObject_SetAttr(object.ptr(), name.get().ptr(), value.ptr()) < 0)
        throw py::error_already_set();
}

// o.<name>(args...), looked up as the interpreter looks up a method call:
// no bound method is made for a method of the object's class.
template <class... Args>
py::object call_method(py::handle object, const Name& name, const Args&... args) {
    PyObject* argv[] = {object.ptr(), py::handle(args).ptr()...};
    PyObject* result = PyObject_VectorcallMethod(
        name.get().ptr(), argv, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// The module global `name` (then the builtin), looked up now.
inline py::object global(const qx::Call& call, const Name& name) {
    PyObject* value = PyDict_GetItemWithError(call.globals().ptr(), name.get().ptr());
    if (value == nullptr && !PyErr_Occurred())
        value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.get().ptr());
    if (value == nullptr) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", name.text());
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

// Python truth of `value`; errors of __bool__ propagate.
inline bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

inline py::handle boolean(bool value) { return value ? Py_True : Py_False; }

// ---------------------------------------------------------------- messages

namespace detail {
inline void append(std::string& text, const char* part) { text += part; }
inline void append(std::string& text, const std::string& part) { text += part; }
inline void append(std::string& text, py::handle part) { text += qx::str(part); }
}  // namespace detail

// A diagnostic line made of `parts` (texts, and values shown by their str()),
// printed only while the switch `debug` of `owner` is on: an object's own
// switch, or the class-level one when `owner` is the class. Nothing is built
// while the switch is off.
template <class... Parts>
void say(py::handle owner, const Parts&... parts) {
    if (!truthy(get(owner, names::debug))) return;
    std::string text;
    (detail::append(text, parts), ...);
    qx::print(py::str(text));
}

// True when `error` is a psycopg2.Error, the driver looked up as the module
// global `psycopg2` at call time.
inline bool is_db_error(const qx::Call& call, const py::error_already_set& error) {
    return qx::matches(error, get(global(call, names::psycopg2), names::Error).ptr());
}

inline std::string text_of(const py::error_already_set& error) { return qx::str(error.value()); }

// Runs `body`; a psycopg2.Error leaving it is printed under the switch of
// `owner` as `prefix` followed by the error, then raised on unchanged.
template <class Body>
decltype(auto) reporting_db_errors(const qx::Call& call, py::handle owner, const char* prefix,
                                   Body&& body) {
    try {
        return body();
    } catch (py::error_already_set& error) {
        if (is_db_error(call, error)) say(owner, prefix, error.value());
        throw;
    }
}

// print(prefix, error) while the object's switch is on, for the errors an
// `except Exception` would catch.
inline void report_error(py::handle self, const char* prefix, const py::error_already_set& error) {
    if (qx::matches(error, PyExc_Exception) && truthy(get(self, names::debug)))
        qx::builtin("print")(prefix, error.value());
}

// Runs `body`, then `cleanup` on every way out; an error of the clean-up
// takes the place of one already on its way, as in `finally`.
template <class Body, class Cleanup>
auto finally(Body&& body, Cleanup&& cleanup) {
    if constexpr (std::is_void_v<decltype(body())>) {
        try {
            body();
        } catch (...) {
            cleanup();
            throw;
        }
        cleanup();
    } else {
        auto result = [&] {
            try {
                return body();
            } catch (...) {
                cleanup();
                throw;
            }
        }();
        cleanup();
        return result;
    }
}

// ---------------------------------------------------------------- results and cursors

// A new list of the first value of every fetched row.
inline py::list first_values(py::handle rows) {
    py::list values;
    for (py::handle row : rows) values.append(row[py::int_(0)]);
    return values;
}

// Runs `body`, then closes `cursor` if it was opened, on every way out. An
// error of close replaces one already on its way, as a `finally` does.
template <class Body>
py::object closing_cursor(py::object& cursor, Body&& body) {
    py::object result;
    try {
        result = body();
    } catch (...) {
        if (cursor && !cursor.is_none()) call_method(cursor, names::close);
        throw;
    }
    if (cursor && !cursor.is_none()) call_method(cursor, names::close);
    return result;
}

// A new cursor of the object's connection.
inline py::object cursor_of(py::handle self) {
    return call_method(get(self, names::connection), names::cursor);
}

// ---------------------------------------------------------------- connection keywords

// The attributes of the object that psycopg2.connect keywords are taken
// from; `charset` goes as client_encoding.
enum class From { host, port, user, password, charset };

// Adds the keywords of `order`, in that order, with the object's values:
// each caller names the keywords it sends and their order itself.
inline void add_params(py::dict& params, py::handle self, std::initializer_list<From> order) {
    for (From key : order) {
        switch (key) {
            case From::host: params["host"] = get(self, names::host); break;
            case From::port: params["port"] = get(self, names::port); break;
            case From::user: params["user"] = get(self, names::user); break;
            case From::password: params["password"] = get(self, names::password); break;
            case From::charset: params["client_encoding"] = get(self, names::charset); break;
        }
    }
}

inline py::dict params_of(py::handle self, std::initializer_list<From> order) {
    py::dict params;
    add_params(params, self, order);
    return params;
}

// psycopg2.connect(**params), the driver looked up at call time.
inline py::object connect(const qx::Call& call, const py::dict& params) {
    return get(global(call, names::psycopg2), names::connect)(**params);
}

}  // namespace qxpg
