# mypy: implicit-optional
# (width and height are annotated `int` with the default None, as the runtime has them.)
import ctypes

from PyQt5.QtCore import QRect
from PyQt5.QtGui import QGuiApplication
from PyQt5.QtWidgets import QMainWindow, QWidget

__all__: list[str] = []

def get_center_screenGeometry(window: QWidget | QMainWindow, width: int = None, height: int = None) -> QRect | None: ...
def setAntiScreenShot(window: int | QWidget) -> None: ...

class qx_qthread: ...
