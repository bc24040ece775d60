// qxpyqt5: window centring on the screens' available area, and exclusion of
// a window from screen capture on Windows.
//
// Both functions read the module globals (QGuiApplication, QRect, QWidget,
// ctypes) at every call, so nothing is cached and replacing a global takes
// effect at once. Nothing here touches Qt when the module is imported.
#include "qx/attributes.hpp"
#include "qx/toolkit.hpp"

namespace {

using namespace qx::literals;
using qx::Args;
using qx::Def;

// Windows' WDA_EXCLUDEFROMCAPTURE.
constexpr long display_affinity = 17;

// (extent - size) / 2 + area.<offset>(), with a true division; the offset is
// read after the halving.
template <qx::Literal Offset>
py::object centred_origin(py::handle extent, py::handle size, py::handle area) {
    py::object difference = qx::take(PyNumber_Subtract(extent.ptr(), size.ptr()));
    py::object half = qx::take(PyNumber_TrueDivide(difference.ptr(), py::int_(2).ptr()));
    py::object offset = qx::call_attr<Offset>(area);
    return qx::take(PyNumber_Add(half.ptr(), offset.ptr()));
}

// int(value): drops the fraction toward zero.
py::object truncated(py::handle value) { return qx::take(PyNumber_Long(value.ptr())); }

constexpr Def get_center_screenGeometry_def{
    "def get_center_screenGeometry(window: QWidget | QMainWindow, width: int = None,"
    " height: int = None) -> QRect | None"};
py::object get_center_screenGeometry(Args<get_center_screenGeometry_def> a) {
    py::handle window = a["window"], width = a["width"], height = a["height"];

    py::object screens = qx::call_attr<"screens">(a.global("QGuiApplication"_name));
    py::list screen_geometry;
    for (py::handle screen : screens)
        screen_geometry.append(qx::call_attr<"availableGeometry">(screen));

    py::object screen_rect;
    if (py::len(screen_geometry) > 1) {
        screen_rect = screen_geometry[0];
        for (size_t i = 1; i < py::len(screen_geometry); ++i)
            screen_rect = qx::call_attr<"united">(screen_rect, {screen_geometry[i]});
    } else {
        // An empty list raises IndexError here, whatever the arguments.
        screen_rect = qx::subscript(screen_geometry, py::int_(0));
    }

    // Short-circuit like `window and not width and not height`, then
    // `window and width and height`: each truth value is taken when reached.
    if (qx::truth(window) && !qx::truth(width) && !qx::truth(height)) {
        py::object rec = qx::call_attr<"geometry">(window);
        // Each step on its own line: Python's left-to-right order of calls.
        py::object extent = qx::call_attr<"width">(screen_rect);
        py::object size = qx::call_attr<"width">(rec);
        py::object m_width = centred_origin<"left">(extent, size, screen_rect);
        extent = qx::call_attr<"height">(screen_rect);
        size = qx::call_attr<"height">(rec);
        py::object m_height = centred_origin<"top">(extent, size, screen_rect);
        py::object QRect = a.global("QRect"_name);
        py::object x = truncated(m_width);
        py::object y = truncated(m_height);
        py::object w = qx::call_attr<"width">(rec);
        py::object h = qx::call_attr<"height">(rec);
        return QRect(x, y, w, h);
    }
    if (qx::truth(window) && qx::truth(width) && qx::truth(height)) {
        py::object extent = qx::call_attr<"width">(screen_rect);
        py::object m_width = centred_origin<"left">(extent, width, screen_rect);
        extent = qx::call_attr<"height">(screen_rect);
        py::object m_height = centred_origin<"top">(extent, height, screen_rect);
        py::object QRect = a.global("QRect"_name);
        py::object x = truncated(m_width);
        py::object y = truncated(m_height);
        return QRect(x, y, width, height);
    }
    return py::none();
}

py::object set_display_affinity(const qx::Call& call) {
    py::object windll = qx::attr<"windll">(call.global("ctypes"_name));
    return qx::attr<"SetWindowDisplayAffinity">(qx::attr<"user32">(windll));
}

// The Windows call's result (zero on refusal) is not looked at.
constexpr Def setAntiScreenShot_def{"def setAntiScreenShot(window: int | QWidget)"};
py::object setAntiScreenShot(Args<setAntiScreenShot_def> a) {
    py::handle window = a["window"];
    if (qx::is_instance(window, reinterpret_cast<PyObject*>(&PyLong_Type))) {
        set_display_affinity(a.call())(window, display_affinity);
    } else if (qx::is_instance(window, a.global("QWidget"_name))) {
        py::object set_affinity = set_display_affinity(a.call());
        py::object handle = truncated(qx::call_attr<"winId">(window));
        set_affinity(handle, display_affinity);
    }
    return py::none();
}

void body(py::module_& module) {
    qx::set_attr<"ctypes">(module, qx::import("ctypes"));
    qx::set_attr<"QRect">(module, qx::import_from(qx::import("PyQt5.QtCore"), "QRect"));
    qx::set_attr<"QGuiApplication">(module,
                                    qx::import_from(qx::import("PyQt5.QtGui"), "QGuiApplication"));
    py::object widgets = qx::import("PyQt5.QtWidgets");
    qx::set_attr<"QWidget">(module, qx::import_from(widgets, "QWidget"));
    qx::set_attr<"QMainWindow">(module, qx::import_from(widgets, "QMainWindow"));
    qx::set_attr<"__all__">(module, py::list());

    qx::set_attr<"get_center_screenGeometry">(module,
                                              qx::function<get_center_screenGeometry>(module));
    qx::set_attr<"setAntiScreenShot">(module, qx::function<setAntiScreenShot>(module));

    qx::set_attr<"qx_qthread">(module, qx::ClassBuilder(module, "qx_qthread").build());
}

}  // namespace

QX_MODULE(qxpyqt5, body)
