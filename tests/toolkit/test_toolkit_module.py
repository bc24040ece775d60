"""Module definitions: multi-phase initialisation, the interpreter's name,
the standard attributes and the body's own names in order."""

import builtins
import importlib.machinery
import importlib.util
import shutil
import sys

from module_layout import STANDARD_ATTRIBUTES


BODY = ["everything", "positional", "defaults", "kwonly", "nothing", "one", "star", "mixed",
        "after_star", "call_back_first", "call", "reraise", "try_finally", "get_hook",
        "make_adder", "get_attr", "set_attr", "call_attr", "enum_value", "repeat_access", "counter",
        "stubborn", "reentrant", "leaks_stop", "holder", "gather_log", "unpack3", "call_with",
        "keeps_error", "from_import", "Probe", "Color", "ProbeError"]


def test_namespace_order(probe):
    assert [k for k in vars(probe) if k != "hook"] == STANDARD_ATTRIBUTES + BODY


def test_standard_attributes(probe):
    assert probe.__name__ == "_qxprobe"
    assert probe.__doc__ is None
    assert probe.__package__ == ""
    assert isinstance(probe.__loader__, importlib.machinery.ExtensionFileLoader)
    assert probe.__spec__.name == "_qxprobe" and probe.__spec__.origin == probe.__file__
    assert probe.__file__.endswith(importlib.machinery.EXTENSION_SUFFIXES[0])
    assert probe.__cached__ is None
    assert probe.__builtins__ is vars(builtins)


def test_each_load_is_a_module_of_its_own(probe):
    spec = importlib.util.find_spec("_qxprobe")
    other = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(other)
    assert other is not probe
    assert other.one(1) == (1,)
    # Native types live in each module's own state.
    assert type(other.one) is not type(probe.one)
    assert other.Probe is not probe.Probe
    assert other.one.__globals__ is vars(other)


def test_name_inside_a_package(probe, tmp_path, monkeypatch):
    package = tmp_path / "probepkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copy(probe.__file__, package)
    monkeypatch.syspath_prepend(str(tmp_path))
    try:
        module = importlib.import_module("probepkg._qxprobe")
        assert module.__name__ == "probepkg._qxprobe"
        assert module.__package__ == "probepkg"
        assert module.one.__module__ == "probepkg._qxprobe"
        assert module.Probe.__module__ == "probepkg._qxprobe"
        assert module.ProbeError.__module__ == "probepkg._qxprobe"
        assert list(vars(module)) == STANDARD_ATTRIBUTES + BODY
    finally:
        for name in ("probepkg._qxprobe", "probepkg"):
            sys.modules.pop(name, None)
