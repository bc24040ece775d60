"""Properties of the built package as a whole."""

import glob
import importlib.metadata
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def installed_shared_objects():
    """Every extension module the installed distribution ships."""
    files = importlib.metadata.distribution("qx-utilities").files or []
    return sorted(pathlib.Path(f.locate()).resolve() for f in files if f.name.endswith(".so"))


def probe_shared_objects():
    probe_dir = os.environ.get("QX_PROBE_DIR")
    return sorted(pathlib.Path(probe_dir).glob("*.so")) if probe_dir else []


def test_the_package_ships_its_modules():
    names = {p.name.split(".")[0] for p in installed_shared_objects()}
    assert {"qxregular", "qxcontainer", "qxencryption"} <= names


@pytest.mark.parametrize("path", installed_shared_objects() + probe_shared_objects(),
                         ids=lambda p: p.name.split(".")[0])
def test_exports_only_its_init_symbol(path):
    out = subprocess.run(["nm", "-D", "--defined-only", str(path)], check=True,
                         capture_output=True, text=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_" + path.name.split(".")[0]]


def cpp_sources():
    """The C++ sources of every top-level folder (the probe in tests/ too)."""
    return sorted(p for p in ROOT.glob("*/**/*.cpp")
                  if not any(part.startswith(".") for part in p.relative_to(ROOT).parts))


def test_cppcheck_finds_nothing():
    sources = cpp_sources()
    assert any(p.parent.name == "common" for p in sources)
    result = subprocess.run(
        ["cppcheck", "--quiet", "--error-exitcode=1", "--language=c++", "--std=c++20",
         "--enable=warning,performance,portability", "--inline-suppr",
         # Python's macros (Py_RETURN_NONE, ...) without parsing its headers.
         "--library=python",
         # System, Python and pybind11 headers are not ours to check.
         "--suppress=missingIncludeSystem",
         # Bodies throw inside qx::guarded, which catches before the noexcept
         # boundary; cppcheck does not follow the lambda.
         "--suppress=throwInNoexceptFunction",
         f"-I{ROOT / 'common'}", *map(str, sources)],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
