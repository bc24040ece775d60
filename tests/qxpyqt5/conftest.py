import os

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

import pytest
from PyQt5.QtCore import QRect
from PyQt5.QtWidgets import QApplication


@pytest.fixture(scope="session")
def qapp():
    # Qt allows one application object per process.
    return QApplication.instance() or QApplication([])


class Screen:
    def __init__(self, *rect):
        self._rect = QRect(*rect)

    def availableGeometry(self):
        return self._rect


class Desktop:
    """Stands in for QGuiApplication where a real multi-screen desktop cannot exist."""

    def __init__(self, *rects):
        self._screens = [Screen(*r) for r in rects]

    def screens(self):
        return list(self._screens)


@pytest.fixture
def desktop(monkeypatch):
    import qxpyqt5

    def install(*rects):
        monkeypatch.setattr(qxpyqt5, "QGuiApplication", Desktop(*rects))

    return install


class User32:
    def __init__(self, events):
        self._events = events
        self.calls = []

    def __getattr__(self, name):
        self._events.append(("lookup", name))
        if name != "SetWindowDisplayAffinity":
            raise AttributeError(name)

        def call(*args):
            self._events.append(("call", args))
            self.calls.append(args)
            return 0  # a refusal, which the caller never sees

        return call


class CtypesStandIn:
    """Records what reaches the Windows user32 interface, which Linux lacks."""

    def __init__(self):
        self.events = []
        self.windll = type("windll", (), {})()
        self.windll.user32 = User32(self.events)

    @property
    def calls(self):
        return self.windll.user32.calls


@pytest.fixture
def user32(monkeypatch):
    import qxpyqt5

    stand_in = CtypesStandIn()
    monkeypatch.setattr(qxpyqt5, "ctypes", stand_in)
    return stand_in
