// Small helpers the connection object's behaviour files share.
#pragma once

#include <initializer_list>
#include <string>

#include "qx/attributes.hpp"
#include "qx/interpreter.hpp"
#include "qx/toolkit.hpp"

namespace qxpg {

// ---------------------------------------------------------------- defaults

// The server port when the caller names none (or 0).
constexpr int default_port = 5432;
// The class pool's size when the caller names none, and on database switches;
// macros, so that initialize_pool's def line spells the same numbers.
#define QXPG_DEFAULT_MINCONN 1
#define QXPG_DEFAULT_MAXCONN 10
#define QXPG_TEXT(value) QXPG_TEXT_OF(value)
#define QXPG_TEXT_OF(value) #value
constexpr int default_minconn = QXPG_DEFAULT_MINCONN;
constexpr int default_maxconn = QXPG_DEFAULT_MAXCONN;
// How long stopping the health check, and the interpreter's exit, wait for
// its thread, in seconds.
constexpr int healthcheck_stop_wait = 2;
// The time-out of the object's own direct connections, in seconds.
constexpr int connect_timeout = 10;

using namespace qx::literals;

inline py::handle boolean(bool value) { return value ? Py_True : Py_False; }

// hasattr(object, "S"): only an AttributeError means absent, and it is never
// made; any other error of the lookup propagates, as the builtin lets it.
template <qx::Literal S>
bool has_attr(py::handle object) {
    return static_cast<bool>(qx::interpreter::lookup_attribute(object, qx::name<S>()));
}

// ---------------------------------------------------------------- messages

namespace detail {
inline void append(std::string& text, const char* part) { text += part; }
inline void append(std::string& text, const std::string& part) { text += part; }
inline void append(std::string& text, py::handle part) { text += qx::str(part); }

// Out of line, so that a message whose switch is off costs one read.
template <class... Parts>
[[gnu::noinline]] void print_parts(const Parts&... parts) {
    std::string text;
    (append(text, parts), ...);
    qx::print(py::str(text));
}
}  // namespace detail

// A diagnostic line made of `parts` (texts, and values shown by their str()),
// printed only while the switch `debug` of `owner` is on: an object's own
// switch, or the class-level one when `owner` is the class. Nothing is built
// while the switch is off.
template <class... Parts>
void say(py::handle owner, const Parts&... parts) {
    if (qx::truth(qx::attr<"debug">(owner))) detail::print_parts(parts...);
}

// True when `error` is a psycopg2.Error, the driver looked up as the module
// global `psycopg2` at call time.
inline bool is_db_error(const qx::Call& call, const py::error_already_set& error) {
    return qx::matches(error, qx::attr<"Error">(call.global("psycopg2"_name)).ptr());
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
    if (qx::matches(error, PyExc_Exception) && qx::truth(qx::attr<"debug">(self)))
        qx::builtin("print")(prefix, error.value());
}

// ---------------------------------------------------------------- names

// The server's identifier limit in bytes (its max_identifier_length): fixed
// when the server is built, and 63 on every standard build. Not asked of the
// server, since a name has to be refused before anything is sent.
constexpr Py_ssize_t identifier_limit = 63;

// Refuses a database, table, view or role name that would reach the server
// as another one: the driver cuts a name at a NUL, the server at its limit.
// A name that is not text goes on to fail where it would.
inline void check_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return;
    if (PyUnicode_READY(name.ptr()) < 0) throw py::error_already_set();
    int kind = PyUnicode_KIND(name.ptr());
    const void* data = PyUnicode_DATA(name.ptr());
    Py_ssize_t length = PyUnicode_GET_LENGTH(name.ptr()), bytes = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c == 0) qx::raise(PyExc_ValueError, "An identifier cannot contain NUL (0x00) characters.");
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    if (bytes > identifier_limit)
        qx::raise(PyExc_ValueError, "An identifier cannot be longer than " +
                                        std::to_string(identifier_limit) +
                                        " bytes in UTF-8 (this one has " + std::to_string(bytes) +
                                        ").");
}

// ---------------------------------------------------------------- results and cursors

// A new list of the first value of every fetched row.
inline py::list first_values(py::handle rows) {
    py::list values;
    for (py::handle row : rows) values.append(row[py::int_(0)]);
    return values;
}

// Runs `body`, then closes `cursor` if it was opened, on every way out, as
// a `finally` does.
template <class Body>
py::object closing_cursor(py::object& cursor, Body&& body) {
    return qx::finally(body, [&] {
        if (cursor && !cursor.is_none()) qx::call_attr<"close">(cursor);
    });
}

// A new cursor of the object's connection.
inline py::object cursor_of(py::handle self) {
    return qx::call_attr<"cursor">(qx::attr<"connection">(self));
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
            case From::host:
                params["host"] = qx::attr<"host">(self);
                break;
            case From::port:
                params["port"] = qx::attr<"port">(self);
                break;
            case From::user:
                params["user"] = qx::attr<"user">(self);
                break;
            case From::password:
                params["password"] = qx::attr<"password">(self);
                break;
            case From::charset:
                params["client_encoding"] = qx::attr<"charset">(self);
                break;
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
    return qx::attr<"connect">(call.global("psycopg2"_name))(**params);
}

}  // namespace qxpg
