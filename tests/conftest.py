import os
import sys

import pytest

# ./run test names the pass it runs: the release build on Debian's interpreter,
# or the debug build on python3-dbg for the reference-count checks.
TEST_PASS = os.environ.get("QX_TEST_PASS")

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
    # Started any other way, pytest may find the source folders instead of the
    # installed package, and neither the probe module nor the debug build.
    if TEST_PASS not in ("release", "debug"):
        pytest.exit(RUN_TEST, returncode=pytest.ExitCode.USAGE_ERROR)
    if TEST_PASS == "debug" and not hasattr(sys, "gettotalrefcount"):
        pytest.exit(f"the debug pass needs a debug interpreter, and {sys.executable} is none",
                    returncode=pytest.ExitCode.USAGE_ERROR)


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
