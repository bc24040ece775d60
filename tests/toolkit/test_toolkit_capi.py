"""The toolkit's shared C-API helpers against the Python they stand for:
unpacking, calling with *args and **kwargs, try/finally, `from m import n`,
and the scope that puts a raised error aside."""

import collections
import sys
import types

import pytest


def outcome(fn):
    try:
        return ("returned", fn())
    except Exception as e:
        context = e.__context__
        return ("raised", type(e), str(e), type(context) if context is not None else None)


def three(a, b=2, *, c=3):
    return (a, b, c)


class Keys:
    """A mapping by keys() and __getitem__ alone."""

    def keys(self):
        return ["b"]

    def __getitem__(self, key):
        return 20


@pytest.mark.parametrize("make", [
    lambda: (1, 2, 3), lambda: [1, 2, 3], lambda: iter([1, 2, 3]), lambda: "abc",
    lambda: {1: 1, 2: 2, 3: 3}, lambda: (1, 2), lambda: [1, 2, 3, 4], lambda: iter([]),
    lambda: 5, lambda: None, lambda: (i for i in [1, 2, 1 / 0] if True),
], ids=["tuple", "list", "iterator", "str", "dict", "too few", "too many", "empty", "int",
        "None", "raising"])
def test_unpack_like_python(probe, make):
    def python():
        a, b, c = make()
        return (a, b, c)
    assert outcome(lambda: probe.unpack3(make())) == outcome(python)


@pytest.mark.parametrize("make", [
    lambda: ((1,), {}), lambda: ([1, 2], {"c": 4}), lambda: (iter([1]), {}),
    lambda: ((), {"a": 1}), lambda: ((1,), Keys()), lambda: ((1,), collections.UserDict(c=5)),
    lambda: (5, {}), lambda: ((1,), 5), lambda: ((1,), {"a": 1}), lambda: ((), {}),
    lambda: ((1,), {1: 2}),
], ids=["tuple", "list and dict", "iterator", "keywords", "keys()", "UserDict", "* not iterable",
        "** not a mapping", "twice", "missing", "non-str key"])
def test_call_unpacked_like_python(probe, make):
    def python():
        args, kwargs = make()
        return three(*args, **kwargs)
    assert outcome(lambda: probe.call_with(three, *make())) == outcome(python)


def ok():
    return "body"


def fail_key():
    raise KeyError("body")


def fail_value():
    raise ValueError("step")


def twin_try_finally(body, step):
    try:
        return body()
    finally:
        step()


@pytest.mark.parametrize("body", [ok, fail_key])
@pytest.mark.parametrize("step", [lambda: None, fail_value])
def test_finally_like_python(probe, body, step):
    ran = []

    def recorded_step():
        ran.append(True)
        step()

    native = outcome(lambda: probe.try_finally(body, recorded_step))
    assert ran == [True]
    assert native == outcome(lambda: twin_try_finally(body, step))


@pytest.mark.parametrize("fn", [lambda: None, fail_value], ids=["returns", "raises"])
def test_error_scope_restores_the_raised_error(probe, fn):
    with pytest.raises(KeyError, match="kept"):
        probe.keeps_error(fn)


def module_without_file():
    module = types.ModuleType("qx_fileless")
    module.present = 1
    return module


@pytest.mark.parametrize("module, name", [
    (lambda: collections, "OrderedDict"), (lambda: collections, "no_such_name"),
    (lambda: collections, "abc"), (lambda: sys, "no_such_name"),
    (module_without_file, "present"), (module_without_file, "absent"),
], ids=["present", "missing", "submodule", "built-in module", "no file", "no file, missing"])
def test_from_import_like_python(probe, module, name):
    def python():
        namespace = {"m": module()}
        sys.modules.setdefault("qx_fileless", namespace["m"])
        try:
            exec(f"from {namespace['m'].__name__} import {name} as found", namespace)
        finally:
            if sys.modules.get("qx_fileless") is namespace["m"]:
                del sys.modules["qx_fileless"]
        return namespace["found"]
    assert outcome(lambda: probe.from_import(module(), name)) == outcome(python)
