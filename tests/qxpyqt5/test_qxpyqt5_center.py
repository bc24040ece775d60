import pytest
from PyQt5.QtCore import QRect
from PyQt5.QtGui import QGuiApplication
from PyQt5.QtWidgets import QMainWindow, QWidget

from qxpyqt5 import get_center_screenGeometry

MAIN = (0, 0, 1920, 1040)


def rect(r):
    return (r.x(), r.y(), r.width(), r.height())


@pytest.fixture
def window(qapp):
    made = []

    def make(cls, width, height):
        w = cls()
        w.setGeometry(30, 40, width, height)
        made.append(w)
        return w

    yield make
    for w in made:
        w.deleteLater()


@pytest.mark.parametrize("cls", [QWidget, QMainWindow])
@pytest.mark.parametrize("size", [(300, 200), (301, 199)])
def test_real_screen_centres_the_window_and_leaves_it_alone(window, cls, size):
    w = window(cls, *size)
    area = QGuiApplication.primaryScreen().availableGeometry()
    result = get_center_screenGeometry(w)
    assert type(result) is QRect
    assert rect(result) == (int((area.width() - size[0]) / 2 + area.left()),
                            int((area.height() - size[1]) / 2 + area.top()), *size)
    # it only computes
    assert rect(w.geometry()) == (30, 40, *size)
    assert rect(get_center_screenGeometry(w, 101, 51)) == (
        int((area.width() - 101) / 2 + area.left()), int((area.height() - 51) / 2 + area.top()),
        101, 51)


@pytest.mark.parametrize("screens, window_size, size, expected", [
    ([MAIN], (800, 600), (None, None), (560, 220, 800, 600)),
    ([MAIN], (10, 10), (801, 600), (559, 220, 801, 600)),         # 559.5
    ([MAIN], (10, 10), (2001, 600), (-40, 220, 2001, 600)),       # -40.5 toward zero
    ([MAIN], (10, 10), (800, 1041), (560, 0, 800, 1041)),         # -0.5
    ([MAIN, (1920, 0, 1920, 1080)], (800, 600), (None, None), (1520, 240, 800, 600)),
    ([MAIN, (-1920, 0, 1920, 1080)], (800, 600), (None, None), (-400, 240, 800, 600)),
    # three screens, the third below: the bounding box of all of them
    ([MAIN, (1920, 0, 1920, 1080), (0, 1080, 100, 1000)], (800, 600), (None, None),
     (1520, 740, 800, 600)),
    # zeros count as absent: the window's own size
    ([MAIN], (800, 600), (0, 0), (560, 220, 800, 600)),
    ([MAIN], (800, 600), (0.0, None), (560, 220, 800, 600)),
])
def test_centring_on_the_combined_area(window, desktop, screens, window_size, size, expected):
    desktop(*screens)
    w = window(QWidget, *window_size)
    assert rect(get_center_screenGeometry(w, *size)) == expected


@pytest.mark.parametrize("size", [(801, None), (801, 0), (None, 600), (0, 600)])
def test_one_size_alone_gives_none(window, desktop, size):
    desktop(MAIN)
    assert get_center_screenGeometry(window(QWidget, 800, 600), *size) is None


@pytest.mark.parametrize("size", [(None, None), (801, 600)])
def test_no_window_gives_none(desktop, size):
    desktop(MAIN)
    assert get_center_screenGeometry(None, *size) is None


@pytest.mark.parametrize("window", [None, object()])
def test_no_screen_is_an_index_error(desktop, window):
    desktop()
    with pytest.raises(IndexError, match="^list index out of range$"):
        get_center_screenGeometry(window, 800, 600)


@pytest.mark.parametrize("window, size, error", [
    (object(), (None, None), AttributeError),      # no geometry()
    (True, (None, None), AttributeError),
    (True, ("800", 600), TypeError),               # int - str
    (True, (800, [1]), TypeError),
    (True, (800.5, 600), TypeError),               # QRect wants ints
    (True, (2**40, 600), OverflowError),           # QRect's range
])
def test_errors_reach_the_caller(desktop, window, size, error):
    desktop(MAIN)
    with pytest.raises(error):
        get_center_screenGeometry(window, *size)


def test_screens_are_read_at_every_call(window, desktop):
    w = window(QWidget, 800, 600)
    desktop(MAIN)
    first = rect(get_center_screenGeometry(w))
    desktop(MAIN, (1920, 0, 1920, 1080))
    assert (first, rect(get_center_screenGeometry(w))) == (
        (560, 220, 800, 600), (1520, 240, 800, 600))
