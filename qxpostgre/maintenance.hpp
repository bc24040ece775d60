// The maintenance connection that database removal and forced account
// removal open for themselves, never the object's own.
#pragma once

#include "support.hpp"

namespace qxpg {

// Borrowed from the class pool when the object uses it and the borrowed
// connection already is on the wanted database; opened directly otherwise.
// Whatever was obtained is released exactly once: call release() in the
// caller's "finally" step, also after a failure to obtain.
class MaintenanceConnection {
public:
    // `direct` holds the keywords of a direct connection, in the caller's
    // order. A borrowed connection on another database goes back to the
    // pool that lent it before the direct one is opened.
    void obtain(const qx::Call& call, py::handle self, py::handle database, const py::dict& direct);

    // Always a direct connection, after an earlier one was released.
    void open_direct(const qx::Call& call, const py::dict& direct);

    enum class Released { nothing, returned, closed };

    // Back to the pool that lent it, even when the class pool has been
    // replaced or dropped meanwhile (a pool closed since has closed it, and
    // it is closed here); a direct connection is closed.
    Released release(const qx::Call& call);

    const py::object& get() const { return connection_; }

private:
    py::object connection_ = py::none();
    py::object lender_ = py::none();  // the pool that lent it, while borrowed
};

}  // namespace qxpg
