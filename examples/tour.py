"""A short tour of the package: one section per module, run in order.

Run it with `./run demo`. A new module adds its section as a function below
and names it in SECTIONS."""
import atexit
import os
import shutil
import sys
import tempfile

# The database section starts the same throw-away server the tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

# The window section needs no display: without one, Qt draws offscreen. Qt
# also wants a private runtime folder, which a bare shell or a container may
# not name; it would warn and pick one of its own.
if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
if not os.environ.get("XDG_RUNTIME_DIR"):
    os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="qx-tour-runtime-")
    atexit.register(shutil.rmtree, os.environ["XDG_RUNTIME_DIR"], ignore_errors=True)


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


def tour_qxthread():
    heading("qxthread: the thread pool")
    import time

    from qxthread import ThreadPoolStatus, qx_ThreadPool

    # Tasks go in while the pool is unstarted; results come back in
    # completion order, a task's exception as its result.
    pool = qx_ThreadPool(max_workers=4)
    for n in range(6):
        pool.put(pow, n, 2)
    pool.put(int, "not a number")
    results = pool.startAndWait()
    print("startAndWait:", sorted(r for r in results if isinstance(r, int)),
          "and", [type(r).__name__ for r in results if isinstance(r, Exception)])
    print("status:", pool.status.name, "| processed:", pool.task_finished_count)

    # Groups: a worker takes two tasks at a time and pauses between groups.
    pool.clear()
    pool.max_workers = 1
    pool.setGroupExecInterval(2, 0.05)
    started = time.monotonic()
    print("grouped map:", sorted(pool.map(str.upper, ["a", "b", "c", "d", "e"])),
          f"in {time.monotonic() - started:.2f} s")

    # One overall deadline for the whole collection.
    pool.clear()
    pool.setGroupExecInterval(0, 0)
    it = pool.map(time.sleep, [0.2] * 5, timeout=0.5)
    got = []
    try:
        for item in it:
            got.append(item)
    except RuntimeError as error:
        print(f"map with timeout: {len(got)} results, then {error!r}")
    print("status:", pool.status.name, "| may start again:",
          pool.status is ThreadPoolStatus.unstarted)

    # A stopped pool runs again once cleared; as a context manager it waits
    # for its tasks on a normal exit.
    pool.clear()
    with pool:
        pool.map(divmod, [7, 9], [2, 4])
    print("after with:", pool.status.name, "| processed:", pool.task_finished_count)



def tour_accounts(db):
    """Runs the section on `db`, a connected qx_postgresql."""
    print("\n-- accounts --")
    if not db.current_db:
        db.current_db = "postgres"   # the read-only profile needs a database
    name = "tour_reader"
    # Generated, and never printed.
    import secrets

    password = secrets.token_urlsafe(16)
    print(f"read-only account {name} on {db.current_db}:",
          "created" if db.createOnlyReadAccount(name, password) else "not created")

    def listing():
        return [(user, superuser, flags["can_login"], ", ".join(flags["privileges"]))
                for user, superuser, flags in db.showAllAccountWithPermission()]

    db.print_as_table(listing(), ["account", "superuser", "login", "privileges"])
    removed = db.deleteAccountAnyWay(name)
    print(f"account {name}:", "removed" if removed else "not removed")
    print("accounts now:", ", ".join(row[0] for row in listing()))



def tour_qxpostgre():
    heading("qxpostgre: the PostgreSQL connection object on a throw-away server")
    import pgserver
    from qxpostgre.qxpostgre import qx_postgresql

    server = pgserver.start()
    try:
        with qx_postgresql(server.host, server.port, server.user, server.password) as db:
            db.connect_server()
            print(f"connection: {db.connect_status.name}, commit mode: {db.commit_status.name}, "
                  f"isolation: {db.isolation.name}")
            db.exec_cmd("CREATE TABLE fruit (id serial PRIMARY KEY, name text NOT NULL, "
                        "price numeric(6, 2))")
            db.exec_cmd("INSERT INTO fruit (name, price) VALUES "
                        "('apple', 1.20), ('苹果', 3.50), ('pear', NULL)")
            for cmd, headers in [
                ("show tables;", ["table"]),
                ("\\dt", ["table", "type"]),
                ("describe fruit", ["Field", "Type", "Null", "Default", "Extra"]),
                ("SELECT id, name, price FROM fruit ORDER BY id;", ["id", "name", "price"]),
            ]:
                print(f"\n>>> {cmd}")
                qx_postgresql.print_as_table(db.exec_cmd(cmd), headers)

            # BEGIN and ROLLBACK go to the server as plain statements.
            db.startTransAction()
            db.exec_cmd("DELETE FROM fruit")
            db.rollback()
            print("\nafter a rolled-back DELETE:", db.exec_cmd("SELECT count(*) FROM fruit")[0][0],
                  "rows")
            tour_accounts(db)
    finally:
        server.stop()


def tour_qxasyncthread():
    heading("qxasyncthread: coroutines on a fresh event loop per run")
    import asyncio

    from qxasyncthread import qx_asyerror, qx_asyncThreadPool

    async def fetch(name, delay):
        await asyncio.sleep(delay)
        return f"{name} after {delay}s"

    pool = qx_asyncThreadPool(max_workers=2)
    for name, delay in [("a", 0.03), ("b", 0.01), ("c", 0.02)]:
        pool.put(fetch, name, delay)
    print(f"start, at most 2 at once: {pool.start()} ({pool.getStatus.name})")

    pool.setGroupExecInterval(2, 0.01)
    print(f"in groups of 2:           {pool.start()}")

    async def square(x):
        return x * x

    async def divide(a, b):
        return divmod(a, b)

    print(f"map over 1, 2, 3:         {pool.map(square, 1, 2, 3)}")
    print(f"map over argument sets:   {pool.map(divide, [(7, 2), (9, 4)])}")
    try:
        pool.map(divide, (1, 0), (4, 2))
    except qx_asyerror as e:
        print(f"a failed task in map:     {e}")
    print(f"single_submit:            {qx_asyncThreadPool.single_submit(square, 12)}")


SECTIONS = [tour_qxpostgre, tour_qxregular, tour_qxcontainer, tour_qxpyqt5, tour_qxthread,
            tour_qxasyncthread]


def main():
    for section in SECTIONS:
        section()


if __name__ == "__main__":
    main()
