// qxpyqt5: window centring on the screens' available area, and exclusion of
// a window from screen capture on Windows.
//
// Both functions read the module globals (QGuiApplication, QRect, QWidget,
// ctypes) at every call, so nothing is cached and replacing a global takes
// effect at once. Nothing here touches Qt when the module is imported.
#include "qx/toolkit.hpp"

namespace {

// Windows' WDA_EXCLUDEFROMCAPTURE.
constexpr long display_affinity = 17;

py::object number(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// (extent - size) / 2 + area.<offset>(), with a true division; the offset is
// read after the halving.
py::object centred_origin(py::handle extent, py::handle size, py::handle area,
                          const char* offset_name) {
    py::object difference = number(PyNumber_Subtract(extent.ptr(), size.ptr()));
    py::object half = number(PyNumber_TrueDivide(difference.ptr(), py::int_(2).ptr()));
    py::object offset = area.attr(offset_name)();
    return number(PyNumber_Add(half.ptr(), offset.ptr()));
}

// int(value): drops the fraction toward zero.
py::object truncated(py::handle value) { return number(PyNumber_Long(value.ptr())); }

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object get_center_screenGeometry(qx::Call& call) {
    py::handle window = call[0], width = call[1], height = call[2];

    py::object screens = call.global("QGuiApplication").attr("screens")();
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
    if (truth(window) && !truth(width) && !truth(height)) {
        py::object rec = window.attr("geometry")();
        // Each step on its own line: Python's left-to-right order of calls.
        py::object extent = screen_rect.attr("width")();
        py::object size = rec.attr("width")();
        py::object m_width = centred_origin(extent, size, screen_rect, "left");
        extent = screen_rect.attr("height")();
        size = rec.attr("height")();
        py::object m_height = centred_origin(extent, size, screen_rect, "top");
        py::object QRect = call.global("QRect");
        py::object x = truncated(m_width);
        py::object y = truncated(m_height);
        py::object w = rec.attr("width")();
        py::object h = rec.attr("height")();
        return QRect(x, y, w, h);
    }
    if (truth(window) && truth(width) && truth(height)) {
        py::object extent = screen_rect.attr("width")();
        py::object m_width = centred_origin(extent, width, screen_rect, "left");
        extent = screen_rect.attr("height")();
        py::object m_height = centred_origin(extent, height, screen_rect, "top");
        py::object QRect = call.global("QRect");
        py::object x = truncated(m_width);
        py::object y = truncated(m_height);
        return QRect(x, y, width, height);
    }
    return py::none();
}

bool is_instance(py::handle value, py::handle cls) {
    int result = PyObject_IsInstance(value.ptr(), cls.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object set_display_affinity(const qx::Call& call) {
    return call.global("ctypes").attr("windll").attr("user32").attr("SetWindowDisplayAffinity");
}

// The Windows call's result (zero on refusal) is not looked at.
py::object setAntiScreenShot(qx::Call& call) {
    py::handle window = call[0];
    if (is_instance(window, reinterpret_cast<PyObject*>(&PyLong_Type))) {
        set_display_affinity(call)(window, display_affinity);
    } else if (is_instance(window, call.global("QWidget"))) {
        py::object set_affinity = set_display_affinity(call);
        py::object handle = truncated(window.attr("winId")());
        set_affinity(handle, display_affinity);
    }
    return py::none();
}

// `from module import name`: a missing name is the ImportError that the
// import statement raises, with the same text, name and path.
py::object import_from(py::handle module, const char* name) {
    PyObject* found = nullptr;
    if (_PyObject_LookupAttr(module.ptr(), py::str(name).ptr(), &found) < 0)
        throw py::error_already_set();
    if (found != nullptr) return py::reinterpret_steal<py::object>(found);
    py::object package = py::getattr(module, "__name__", py::none());
    if (py::isinstance<py::str>(package)) {
        // A submodule of that name already imported.
        py::str full = py::str("{}.{}").format(package, name);
        PyObject* submodule = PyImport_GetModule(full.ptr());
        if (submodule != nullptr) return py::reinterpret_steal<py::object>(submodule);
        if (PyErr_Occurred()) throw py::error_already_set();
    } else {
        package = py::none();
    }
    py::object shown = package.is_none() ? py::str("<unknown module name>") : package;
    PyObject* path = PyModule_GetFilenameObject(module.ptr());
    py::object message;
    if (path == nullptr || !PyUnicode_Check(path)) {
        PyErr_Clear();
        Py_XDECREF(path);
        message =
            py::str("cannot import name {!r} from {!r} (unknown location)").format(name, shown);
        PyErr_SetImportError(message.ptr(), package.ptr(), nullptr);
    } else {
        py::object location = py::reinterpret_steal<py::object>(path);
        py::object spec = py::getattr(module, "__spec__", py::none());
        bool initializing =
            !spec.is_none() && truth(py::getattr(spec, "_initializing", py::bool_(false)));
        message =
            py::str(initializing ? "cannot import name {!r} from partially initialized module {!r} "
                                   "(most likely due to a circular import) ({})"
                                 : "cannot import name {!r} from {!r} ({})")
                .format(name, shown, location);
        PyErr_SetImportError(message.ptr(), package.ptr(), location.ptr());
    }
    throw py::error_already_set();
}

const qx::FunctionDef get_center_screenGeometry_def{"get_center_screenGeometry",
                                                    "get_center_screenGeometry",
                                                    {{"window"}, {"width"}, {"height"}},
                                                    get_center_screenGeometry};
const qx::FunctionDef setAntiScreenShot_def{
    "setAntiScreenShot", "setAntiScreenShot", {{"window"}}, setAntiScreenShot};

void body(py::module_& module) {
    module.attr("ctypes") = qx::import("ctypes");
    py::object QRect = import_from(qx::import("PyQt5.QtCore"), "QRect");
    module.attr("QRect") = QRect;
    module.attr("QGuiApplication") = import_from(qx::import("PyQt5.QtGui"), "QGuiApplication");
    py::object widgets = qx::import("PyQt5.QtWidgets");
    py::object QWidget = import_from(widgets, "QWidget");
    module.attr("QWidget") = QWidget;
    py::object QMainWindow = import_from(widgets, "QMainWindow");
    module.attr("QMainWindow") = QMainWindow;
    module.attr("__all__") = py::list();

    py::object int_type = qx::builtin("int");
    qx::FunctionInit center;
    center.defaults = py::make_tuple(py::none(), py::none());
    center.annotations = qx::annotations({{"window", qx::union_of(QWidget, QMainWindow)},
                                          {"width", int_type},
                                          {"height", int_type},
                                          {"return", qx::union_of(QRect, py::none())}});
    module.attr("get_center_screenGeometry") =
        qx::make_function(module, get_center_screenGeometry_def, std::move(center));

    qx::FunctionInit anti;
    anti.annotations = qx::annotations({{"window", qx::union_of(int_type, QWidget)}});
    module.attr("setAntiScreenShot") =
        qx::make_function(module, setAntiScreenShot_def, std::move(anti));

    module.attr("qx_qthread") = qx::ClassBuilder(module, "qx_qthread").build();
}

}  // namespace

QX_MODULE(qxpyqt5, body)
