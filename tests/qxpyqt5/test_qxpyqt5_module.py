import ctypes
import inspect
import types

import pytest
import PyQt5.QtCore
import PyQt5.QtGui
import PyQt5.QtWidgets

import qxpyqt5
from module_layout import assert_namespace


def test_namespace_in_order_with_the_imported_objects():
    assert_namespace(qxpyqt5, [
        "ctypes", "QRect", "QGuiApplication", "QWidget", "QMainWindow", "__all__",
        "get_center_screenGeometry", "setAntiScreenShot", "qx_qthread"])
    assert qxpyqt5.ctypes is ctypes
    assert qxpyqt5.QRect is PyQt5.QtCore.QRect
    assert qxpyqt5.QGuiApplication is PyQt5.QtGui.QGuiApplication
    assert qxpyqt5.QWidget is PyQt5.QtWidgets.QWidget
    assert qxpyqt5.QMainWindow is PyQt5.QtWidgets.QMainWindow


def test_star_import_binds_nothing():
    assert qxpyqt5.__all__ == []
    namespace = {}
    exec("from qxpyqt5 import *", namespace)
    assert set(namespace) == {"__builtins__"}


def union_args(annotation):
    assert isinstance(annotation, types.UnionType)
    return annotation.__args__


def test_get_center_screenGeometry_signature():
    f = qxpyqt5.get_center_screenGeometry
    assert f.__doc__ is None
    assert (f.__name__, f.__qualname__, f.__module__) == (
        "get_center_screenGeometry", "get_center_screenGeometry", "qxpyqt5")
    params = inspect.signature(f).parameters
    assert [(p.name, p.kind, p.default) for p in params.values()] == [
        ("window", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("width", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("height", inspect.Parameter.POSITIONAL_OR_KEYWORD, None)]
    ann = f.__annotations__
    assert list(ann) == ["window", "width", "height", "return"]
    window_args = union_args(ann["window"])
    assert window_args[0] is qxpyqt5.QWidget and window_args[1] is qxpyqt5.QMainWindow
    assert ann["width"] is int and ann["height"] is int
    return_args = union_args(ann["return"])
    assert return_args[0] is qxpyqt5.QRect and return_args[1] is type(None)


def test_setAntiScreenShot_signature():
    f = qxpyqt5.setAntiScreenShot
    assert f.__doc__ is None and f.__defaults__ is None
    assert list(inspect.signature(f).parameters) == ["window"]
    ann = f.__annotations__
    assert list(ann) == ["window"]
    args = union_args(ann["window"])
    assert args[0] is int and args[1] is qxpyqt5.QWidget


def test_qx_qthread_is_an_empty_class():
    cls = qxpyqt5.qx_qthread
    assert type(cls) is type and cls.__bases__ == (object,)
    assert (cls.__module__, cls.__qualname__, cls.__name__) == (
        "qxpyqt5", "qx_qthread", "qx_qthread")
    assert cls.__doc__ is None
    assert set(vars(cls)) == {"__module__", "__dict__", "__weakref__", "__doc__"}
    assert type(cls()) is cls


def test_import_touches_no_screen(run_python):
    # Without a display and without a platform choice, making an application
    # object would abort the process.
    code = ("import qxpyqt5\n"
            "from PyQt5.QtWidgets import QApplication\n"
            "print(QApplication.instance())\n")
    done = run_python(code, QT_QPA_PLATFORM=None, DISPLAY=None, WAYLAND_DISPLAY=None)
    assert (done.returncode, done.stdout) == (0, "None\n"), done.stderr


@pytest.mark.parametrize("setup, failing, error", [
    # QtWidgets that cannot be imported at all
    ("sys.modules['PyQt5.QtWidgets'] = None", "PyQt5.QtWidgets",
     "ModuleNotFoundError: import of PyQt5.QtWidgets halted; None in sys.modules"),
    # a Qt module without one of the imported classes
    ("m = types.ModuleType('PyQt5.QtWidgets'); m.QWidget = object;"
     " sys.modules['PyQt5.QtWidgets'] = m", "PyQt5.QtWidgets",
     "ImportError: cannot import name 'QMainWindow' from 'PyQt5.QtWidgets' (unknown location)"),
    ("m = types.ModuleType('PyQt5.QtGui'); m.__file__ = '/q/QtGui.so';"
     " sys.modules['PyQt5.QtGui'] = m", "PyQt5.QtGui",
     "ImportError: cannot import name 'QGuiApplication' from 'PyQt5.QtGui' (/q/QtGui.so)"),
])
def test_failed_import_leaves_no_module(run_python, setup, failing, error):
    code = ("import sys, types, traceback\n"
            f"{setup}\n"
            "try:\n"
            "    import qxpyqt5\n"
            "except ImportError as e:\n"
            "    print(''.join(traceback.format_exception_only(e)), end='')\n"
            "    print(e.name, e.__context__, 'qxpyqt5' in sys.modules)\n")
    done = run_python(code)
    assert done.stdout == f"{error}\n{failing} None False\n", done.stderr
