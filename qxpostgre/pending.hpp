// Members whose behaviour has not landed yet keep their place in the class
// and say they are missing.
#pragma once

#include "members.hpp"

#define QXPG_PENDING(function, member)                                  \
    py::object function(qx::Call&) {                                    \
        qx::raise(PyExc_NotImplementedError, "qx_postgresql." member); \
    }
