"""Window utilities: where a window would sit centred on the screens."""
import os

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")


def tour_qxpyqt5():
    from PyQt5.QtWidgets import QApplication, QMainWindow

    from qxpyqt5 import get_center_screenGeometry

    app = QApplication.instance() or QApplication([])
    area = app.primaryScreen().availableGeometry()
    print(f"available area: ({area.x()}, {area.y()}, {area.width()}, {area.height()})")

    window = QMainWindow()
    window.setGeometry(0, 0, 301, 200)
    for size in [(), (500, 333)]:
        r = get_center_screenGeometry(window, *size)
        label = "window's own size" if not size else f"size {size[0]}x{size[1]}"
        print(f"centred, {label}: ({r.x()}, {r.y()}, {r.width()}, {r.height()})")
    # only computed: applying it is the caller's choice
    window.setGeometry(get_center_screenGeometry(window))
    g = window.geometry()
    print(f"window moved to: ({g.x()}, {g.y()}, {g.width()}, {g.height()})")
    window.deleteLater()


if __name__ == "__main__":
    tour_qxpyqt5()
