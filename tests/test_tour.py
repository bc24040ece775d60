import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

TOUR = pathlib.Path(__file__).resolve().parent.parent / "examples" / "tour.py"


@pytest.fixture(scope="module")
def tour():
    spec = importlib.util.spec_from_file_location("tour", TOUR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("section", ["tour_qxregular", "tour_qxcontainer", "tour_qxpyqt5",
                                     "tour_qxthread", "tour_qxpostgre",
                                     "tour_qxasyncthread"])
def test_tour_sections_run(tour, section, capsys):
    assert getattr(tour, section) in tour.SECTIONS
    getattr(tour, section)()
    assert capsys.readouterr().out.startswith("\n== ")


def test_the_whole_tour_runs_without_a_warning_in_a_bare_environment():
    # No display, no platform choice and no runtime folder, as in a plain
    # shell on a server: the tour sets what Qt needs itself.
    bare = {k: v for k, v in os.environ.items()
            if k not in ("QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([sys.executable, str(TOUR)], env=bare, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout.count("\n== ") == 6
