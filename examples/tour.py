"""A short tour of the package: one section per module, run in order.

Run it with `./run demo`. A new module adds its section as a function below
and names it in SECTIONS."""
import os

# The window section needs no display.
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")


def heading(title):
    print()
    print(f"== {title} ==")


def tour_qxregular():
    heading("qxregular: input validation")
    from qxregular import InputValidator

    checks = [
        ("e-mail", InputValidator.getEmailRegular(), ["ada@example.org", "ada@example.o"]),
        ("user name", InputValidator.getUsernameRegular(), ["ada_l", "ada", "1ada"]),
        ("password", InputValidator.getPasswordRegular(), ["Secr3tPass", "secretpass"]),
        ("telephone", InputValidator.getPhoneRegular(), ["+86 10 1234 5678", "1234"]),
    ]
    for what, pattern, samples in checks:
        for text in samples:
            verdict = "valid" if InputValidator.validate(text, pattern) else "invalid"
            print(f"{what:>10}: {text!r:<20} {verdict}")


def tour_qxcontainer():
    heading("qxcontainer: in-place de-duplication")
    from qxcontainer import remove_list_dunplicates

    for ls in ([3, 1, 3, 2, 1], [1, 1.0, True, 0, False, 0.0], [[1], [1], {"a": 1}, {"a": 1}]):
        before = list(ls)
        same = ls
        remove_list_dunplicates(ls)
        print(f"{before!r} -> {ls!r} (same list: {same is ls})")


def tour_qxpyqt5():
    heading("qxpyqt5: centring a window")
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


SECTIONS = [tour_qxregular, tour_qxcontainer, tour_qxpyqt5]


def main():
    for section in SECTIONS:
        section()


if __name__ == "__main__":
    main()
