// Small helpers the connection object's behaviour files share.
#pragma once

#include <string>

#include "qx/toolkit.hpp"

namespace qxpg {

// Python truth of `value`; errors of __bool__ propagate.
inline bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// A diagnostic line, printed only while the object's switch is on.
inline void say(py::handle self, const std::string& text) {
    if (truthy(self.attr("debug"))) qx::print(py::str(text));
}

// The text an f-string field shows for a caught error.
// A new list of the first value of every fetched row.
inline py::list first_values(py::handle rows) {
    py::list values;
    for (py::handle row : rows) values.append(row[py::int_(0)]);
    return values;
}

inline std::string text_of(const py::error_already_set& error) { return qx::str(error.value()); }

// True when `error` is a psycopg2.Error, the driver looked up as the module
// global `psycopg2` at call time.
inline bool is_db_error(const qx::Call& call, const py::error_already_set& error) {
    return qx::matches(error, call.global("psycopg2").attr("Error").ptr());
}

// Runs `body`, then closes `cursor` if it was opened, on every way out. An
// error of close replaces one already on its way, as a `finally` does.
template <class Body>
py::object closing_cursor(py::object& cursor, Body&& body) {
    py::object result;
    try {
        result = body();
    } catch (...) {
        if (cursor && !cursor.is_none()) cursor.attr("close")();
        throw;
    }
    if (cursor && !cursor.is_none()) cursor.attr("close")();
    return result;
}

}  // namespace qxpg
