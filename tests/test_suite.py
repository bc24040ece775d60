"""The suite cannot pass by leaving tests out: started other than by ./run
test it stops at once, a skipped test fails the run, and a leak check or a
toolkit test without what it needs fails instead of skipping."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent


def pytest_run(*args, cwd=TESTS, **environment):
    env = {k: v for k, v in os.environ.items()
           if k not in ("QX_TEST_PASS", "QX_PROBE_DIR")}
    env.update(environment)
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *args],
                            cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


@pytest.mark.parametrize("cwd, args, environment", [
    (TESTS, ["test_qxregular.py"], {}),
    (TESTS.parent, ["tests/test_qxregular.py"], {}),
    # with the pass named, from the root the source folder would shadow the package
    (TESTS.parent, ["tests/test_qxregular.py"], {"QX_TEST_PASS": "release"}),
    (TESTS, ["test_qxregular.py"], {"QX_TEST_PASS": "debug"}),   # no debug interpreter
], ids=["in tests", "from the root", "shadowed", "debug pass on release"])
def test_started_otherwise_it_stops_with_a_pointer_to_run_test(cwd, args, environment):
    status, output = pytest_run(*args, cwd=cwd, **environment)
    assert status == pytest.ExitCode.USAGE_ERROR, output
    assert "./run test" in output or "debug interpreter" in output
    assert " passed" not in output


def test_a_skipped_test_fails_the_run(tmp_path):
    shutil.copy(TESTS / "conftest.py", tmp_path)
    shutil.copy(TESTS / "module_layout.py", tmp_path)
    (tmp_path / "test_skipping.py").write_text(
        "import pytest\n\n"
        "def test_kept():\n    pass\n\n"
        "def test_left_out():\n    pytest.skip('not today')\n")
    status, output = pytest_run(cwd=tmp_path, QX_TEST_PASS="release")
    assert status == pytest.ExitCode.TESTS_FAILED, output
    assert "1 test(s) skipped, which fails the run: test_skipping.py::test_left_out" in output


def test_a_leak_check_on_the_release_interpreter_fails():
    status, output = pytest_run("test_leakcheck.py", "-m", "leak", QX_TEST_PASS="release")
    assert status == pytest.ExitCode.TESTS_FAILED, output
    assert "a leak check needs a debug interpreter" in output and "skipped" not in output


def test_toolkit_tests_without_the_probe_module_fail():
    status, output = pytest_run("toolkit/test_toolkit_module.py", QX_TEST_PASS="release")
    assert status == pytest.ExitCode.TESTS_FAILED, output
    assert "the toolkit's probe module _qxprobe is missing" in output
    assert "skipped" not in output
