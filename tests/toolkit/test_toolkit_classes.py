"""Classes, enums and exception classes built by the toolkit against the
class statements they stand for."""

import enum
import inspect

import pytest


class Probe:
    "A probe class."
    label: str = "probe"
    count: int

    def method(self, x, y=10):
        return (self, x, y)

    @staticmethod
    def static(x):
        return (x,)

    @classmethod
    def klass(cls, x):
        return (cls, x)

    @property
    def value(self):
        "The stored value."
        return getattr(self, "_value", None)

    @value.setter
    def value(self, v):
        self._value = v

    async def wait(self, *awaitables):
        pass


class Color(enum.Enum):
    red: int = 1
    green: int = 2
    blue: int = 3

    def describe(self):
        return self.name


class ProbeError(RuntimeError):
    pass


def test_class_namespace_matches_class_statement(probe):
    native = probe.Probe
    assert type(native) is type and native.__bases__ == (object,)
    assert list(vars(native)) == list(vars(Probe))
    assert native.__qualname__ == "Probe" and native.__module__ == "_qxprobe"
    assert native.__doc__ == Probe.__doc__
    assert native.__annotations__ == {"label": str, "count": int}
    assert native.label == "probe" and not hasattr(native, "count")
    for name in ("method", "static", "klass", "wait"):
        assert inspect.signature(getattr(native, name)) == inspect.signature(getattr(Probe, name))
        assert inspect.iscoroutinefunction(getattr(native, name)) == \
            inspect.iscoroutinefunction(getattr(Probe, name))
    assert native.method.__qualname__ == "Probe.method"


def test_enum_matches_enum_statement(probe):
    native = probe.Color
    assert type(native) is type(Color) and native.__bases__ == (enum.Enum,)
    assert [(m.name, m.value) for m in native] == [(m.name, m.value) for m in Color]
    assert list(native.__members__) == ["red", "green", "blue"]
    assert list(vars(native)) == list(vars(Color))
    assert native.__annotations__ == Color.__annotations__
    assert native(2) is native.green and native["blue"] is native.blue
    assert native.red.describe() == "red"
    assert isinstance(native.red, enum.Enum) and native.red != 1
    assert repr(native.green) == "<Color.green: 2>"
    with pytest.raises(ValueError, match="4 is not a valid Color"):
        native(4)


def test_exception_class(probe):
    native = probe.ProbeError
    assert native.__bases__ == (RuntimeError,)
    assert list(vars(native)) == list(vars(ProbeError))
    assert native.__module__ == "_qxprobe" and native.__qualname__ == "ProbeError"
    with pytest.raises(RuntimeError) as info:
        raise native("failed", 2)
    assert type(info.value) is native and info.value.args == ("failed", 2)
