import importlib.util
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

# ./run test names the pass it runs: the release build on Debian's interpreter,
# the debug build on python3-dbg for the reference-count checks, or the build
# with the sanitizers on Debian's interpreter.
TEST_PASS = os.environ.get("QX_TEST_PASS")
SOURCES = pathlib.Path(__file__).resolve().parent.parent

RUN_TEST = ("run the tests through ./run test: it builds and installs the package, its "
            "probe module and its debug build, and runs the suite against what it installed "
            "(./run test -k NAME or ./run test PATH runs a part)")


def pytest_configure(config):
    config.addinivalue_line("markers", "leak: reference-count checks, run under the debug interpreter")
    config.addinivalue_line(
        "markers", "debug: also run under the debug interpreter, whose assertions check how "
                   "the native code uses the C API")
    config.addinivalue_line(
        "markers", "release_only: too slow under the debug interpreter; the release pass runs it")
    config.addinivalue_line(
        "markers", "fresh_build: builds and installs the package anew, for minutes; the release "
                   "pass alone runs it (under the sanitizers their runtime would be preloaded "
                   "into the compiler too)")
    config.addinivalue_line(
        "markers", "forced_unwind: its programs have threads ended by forced unwinding, which "
                   "this AddressSanitizer runtime misreports (its stack unpoisoning trips over the "
                   "frames left behind); the release pass runs it")
    # Started any other way, pytest may find the source folders instead of the
    # installed package, and neither the probe module nor the debug build.
    if TEST_PASS not in ("release", "debug", "sanitize"):
        pytest.exit(RUN_TEST, returncode=pytest.ExitCode.USAGE_ERROR)
    if TEST_PASS == "debug" and not hasattr(sys, "gettotalrefcount"):
        pytest.exit(f"the debug pass needs a debug interpreter, and {sys.executable} is none",
                    returncode=pytest.ExitCode.USAGE_ERROR)
    # Started from the repository root, `python -m pytest` puts the source
    # folders first on the import path.
    found = importlib.util.find_spec("qxpostgre")
    if found is None or pathlib.Path(found.origin).resolve().parent == SOURCES / "qxpostgre":
        pytest.exit(f"qxpostgre is not installed for {sys.executable} or its source folder "
                    f"shadows it: {RUN_TEST}", returncode=pytest.ExitCode.USAGE_ERROR)


@pytest.fixture
def run_python():
    """Runs code (dedented) in a fresh interpreter like this one and returns
    the finished process. `folder`: its working folder, put first on its
    import path; other keywords set environment variables, None removes one."""
    def run(code, *, folder=None, **environment):
        env = dict(os.environ)
        if folder is not None:
            env["PYTHONPATH"] = os.pathsep.join([folder] + sys.path)
        for key, value in environment.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                              text=True, env=env, cwd=folder, timeout=60)

    return run


_skipped = []


def pytest_runtest_logreport(report):
    if report.skipped:
        _skipped.append(report.nodeid)


@pytest.hookimpl(tryfirst=True)
def pytest_sessionfinish(session):
    # A skipped test would let a run pass without testing what it names.
    if _skipped and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    if _skipped:
        terminalreporter.write_line(
            f"error: {len(_skipped)} test(s) skipped, which fails the run: " + ", ".join(_skipped),
            red=True)
