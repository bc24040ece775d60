// qxpyqt5: window centring on the screens' available area, and exclusion of
// a window from screen capture on Windows.
//
// Both functions read the module globals (QGuiApplication, QRect, QWidget,
// ctypes) at every call, so nothing is cached and replacing a global takes
// effect at once. Nothing here touches Qt when the module is imported.
#include "qx/toolkit.hpp"

namespace {

using namespace qx::literals;
using qx::Args;
using qx::Def;

// Windows' WDA_EXCLUDEFROMCAPTURE.
constexpr long display_affinity = 17;

// (extent - size) / 2 + area.<offset>(), with a true division; the offset is
// read after the halving.
py::object centred_origin(py::handle extent, py::handle size, py::handle area,
                          const char* offset_name) {
    py::object difference = qx::take(PyNumber_Subtract(extent.ptr(), size.ptr()));
    py::object half = qx::take(PyNumber_TrueDivide(difference.ptr(), py::int_(2).ptr()));
    py::object offset = area.attr(offset_name)();
    return qx::take(PyNumber_Add(half.ptr(), offset.ptr()));
}

// int(value): drops the fraction toward zero.
py::object truncated(py::handle value) { return qx::take(PyNumber_Long(value.ptr())); }

constexpr Def get_center_screenGeometry_def{
    "def get_center_screenGeometry(window: QWidget | QMainWindow, width: int = None,"
    " height: int = None) -> QRect | None"};
py::object get_center_screenGeometry(Args<get_center_screenGeometry_def> a) {
    py::handle window = a["window"], width = a["width"], height = a["height"];

    py::object screens = a.global("QGuiApplication"_name).attr("screens")();
    py::list screen_geometry;
    for (py::handle screen : screens) screen_geometry.append(screen.attr("availableGeometry")());

    py::object screen_rect;
    if (py::len(screen_geometry) > 1) {
        screen_rect = screen_geometry[0];
        for (size_t i = 1; i < py::len(screen_geometry); ++i)
            screen_rect = screen_rect.attr("united")(screen_geometry[i]);
    } else {
        // An empty list raises IndexError here, whatever the arguments.
        screen_rect = qx::subscript(screen_geometry, py::int_(0));
    }

    // Short-circuit like `window and not width and not height`, then
    // `window and width and height`: each truth value is taken when reached.
    if (qx::truth(window) && !qx::truth(width) && !qx::truth(height)) {
        py::object rec = window.attr("geometry")();
        // Each step on its own line: Python's left-to-right order of calls.
        py::object extent = screen_rect.attr("width")();
        py::object size = rec.attr("width")();
        py::object m_width = centred_origin(extent, size, screen_rect, "left");
        extent = screen_rect.attr("height")();
        size = rec.attr("height")();
        py::object m_height = centred_origin(extent, size, screen_rect, "top");
        py::object QRect = a.global("QRect"_name);
        py::object x = truncated(m_width);
        py::object y = truncated(m_height);
        py::object w = rec.attr("width")();
        py::object h = rec.attr("height")();
        return QRect(x, y, w, h);
    }
    if (qx::truth(window) && qx::truth(width) && qx::truth(height)) {
        py::object extent = screen_rect.attr("width")();
        py::object m_width = centred_origin(extent, width, screen_rect, "left");
        extent = screen_rect.attr("height")();
        py::object m_height = centred_origin(extent, height, screen_rect, "top");
        py::object QRect = a.global("QRect"_name);
        py::object x = truncated(m_width);
        py::object y = truncated(m_height);
        return QRect(x, y, width, height);
    }
    return py::none();
}

py::object set_display_affinity(const qx::Call& call) {
    return call.global("ctypes"_name)
        .attr("windll")
        .attr("user32")
        .attr("SetWindowDisplayAffinity");
}

// The Windows call's result (zero on refusal) is not looked at.
constexpr Def setAntiScreenShot_def{"def setAntiScreenShot(window: int | QWidget)"};
py::object setAntiScreenShot(Args<setAntiScreenShot_def> a) {
    py::handle window = a["window"];
    if (qx::is_instance(window, reinterpret_cast<PyObject*>(&PyLong_Type))) {
        set_display_affinity(a.call())(window, display_affinity);
    } else if (qx::is_instance(window, a.global("QWidget"_name))) {
        py::object set_affinity = set_display_affinity(a.call());
        py::object handle = truncated(window.attr("winId")());
        set_affinity(handle, display_affinity);
    }
    return py::none();
}

void body(py::module_& module) {
    module.attr("ctypes") = qx::import("ctypes");
    module.attr("QRect") = qx::import_from(qx::import("PyQt5.QtCore"), "QRect");
    module.attr("QGuiApplication") = qx::import_from(qx::import("PyQt5.QtGui"), "QGuiApplication");
    py::object widgets = qx::import("PyQt5.QtWidgets");
    module.attr("QWidget") = qx::import_from(widgets, "QWidget");
    module.attr("QMainWindow") = qx::import_from(widgets, "QMainWindow");
    module.attr("__all__") = py::list();

    module.attr("get_center_screenGeometry") = qx::function<get_center_screenGeometry>(module);
    module.attr("setAntiScreenShot") = qx::function<setAntiScreenShot>(module);

    module.attr("qx_qthread") = qx::ClassBuilder(module, "qx_qthread").build();
}

}  // namespace

QX_MODULE(qxpyqt5, body)
