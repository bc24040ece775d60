import enum
import types

import pytest
from PyQt5.QtWidgets import QMainWindow, QPushButton, QWidget

from qxpyqt5 import setAntiScreenShot


class Handle(enum.IntEnum):
    main = 0x1234


@pytest.fixture
def widgets(qapp):
    made = []

    def make(cls):
        w = cls()
        made.append(w)
        return w

    yield make
    for w in made:
        w.deleteLater()


@pytest.mark.parametrize("window", [1234, True, 0, -1, Handle.main])
def test_integer_is_passed_itself(user32, window):
    assert setAntiScreenShot(window) is None
    assert user32.calls == [(window, 17)]
    assert type(user32.calls[0][0]) is type(window)


@pytest.mark.parametrize("cls", [QWidget, QMainWindow, QPushButton])
def test_widget_handle_is_its_win_id(user32, widgets, cls):
    w = widgets(cls)
    assert setAntiScreenShot(w) is None
    [(handle, affinity)] = user32.calls
    assert (type(handle), handle, affinity) == (int, int(w.winId()), 17)


@pytest.mark.parametrize("window", ["1234", b"1", None, 12.0, [1], object(), QWidget])
def test_anything_else_makes_no_call(user32, window):
    assert setAntiScreenShot(window) is None
    assert user32.events == []


def test_interface_is_looked_up_before_the_handle(user32, widgets):
    events = user32.events

    class Traced(QWidget):
        def winId(self):
            events.append("winId")
            return super().winId()

    setAntiScreenShot(widgets(Traced))
    assert events[0] == ("lookup", "SetWindowDisplayAffinity")
    assert events[1] == "winId"
    assert events[2][0] == "call" and len(events) == 3


def test_win_id_error_propagates(user32, widgets):
    class Broken(QWidget):
        def winId(self):
            raise RuntimeError("no native window")

    with pytest.raises(RuntimeError, match="no native window"):
        setAntiScreenShot(widgets(Broken))
    assert user32.calls == []


@pytest.mark.parametrize("window", [1234, True])
def test_without_user32_on_this_system(qapp, window):
    with pytest.raises(AttributeError, match="^module 'ctypes' has no attribute 'windll'$"):
        setAntiScreenShot(window)


def test_without_user32_no_native_window_is_made(widgets):
    w = widgets(QMainWindow)
    with pytest.raises(AttributeError, match="windll"):
        setAntiScreenShot(w)
    # winId() would have created the native window
    assert w.windowHandle() is None


@pytest.mark.parametrize("interface", [
    types.SimpleNamespace(),
    types.SimpleNamespace(windll=types.SimpleNamespace()),
    types.SimpleNamespace(windll=types.SimpleNamespace(user32=types.SimpleNamespace())),
])
def test_each_missing_step_of_the_lookup(monkeypatch, widgets, interface):
    import qxpyqt5

    monkeypatch.setattr(qxpyqt5, "ctypes", interface)
    w = widgets(QWidget)
    for window in (1, w):
        with pytest.raises(AttributeError):
            setAntiScreenShot(window)
    assert w.windowHandle() is None
