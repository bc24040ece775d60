import importlib.util
import pathlib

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
