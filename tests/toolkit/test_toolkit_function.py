"""The native function type against equivalent plain `def`s: introspection,
argument binding with CPython's own TypeError texts, and method binding."""

import functools
import inspect
import sys
import traceback

import pytest


# The plain Python twins of the probe's functions.
def everything(a: int, b: str | None = 2, *args, c, d=4, **kw) -> list[any]:
    "Echo every bound argument."
    return (a, b, args, c, d, kw)


def positional(a, b, c):
    return (a, b, c)


def defaults(a, b=1, c=2):
    return (a, b, c)


def kwonly(*, x, y, z=3):
    return (x, y, z)


def nothing():
    return ()


def one(a):
    return (a,)


def star(*args, **kw):
    return (args, kw)


def mixed(a, *args, k):
    return (a, args, k)


def after_star(a, b, *, k):
    return (a, b, k)


TWINS = [everything, positional, defaults, kwonly, nothing, one, star, mixed, after_star]
NAMES = [f.__name__ for f in TWINS]


def a_name():
    # A keyword equal to "a" but not the same (interned) string object.
    return "".join(["", "a"])


CALLS = {
    "everything": [
        ((), {}), ((1,), {}), ((1,), {"c": 3}), ((1, 2, 3, 4), {"c": 5}),
        ((1,), {"b": 5, "c": 6, "e": 7}), ((1, 2), {"b": 3, "c": 4}),
        ((1,), {"c": 3, "d": 5, "a": 2}), ((), {"c": 1}), ((), {"a": 1, "c": 2, "zz": 3}),
        ((), {a_name(): 1, "c": 2}),
    ],
    "positional": [
        ((), {}), ((1,), {}), ((1, 2), {}), ((1, 2, 3), {}), ((1, 2, 3, 4), {}),
        ((1,), {"b": 2}), ((), {"a": 1, "b": 2, "c": 3}), ((1, 2, 3), {"a": 4}),
        ((1, 2, 3), {"z": 1}), ((1, 2), {"c": 3, "d": 4}), ((), {"c": 3}),
        ((), {a_name(): 1, "b": 2, "c": 3}),
    ],
    "defaults": [
        ((), {}), ((1,), {}), ((1, 2, 3), {}), ((1, 2, 3, 4), {}), ((1, 2, 3, 4, 5), {}),
        ((1,), {"c": 5}), ((1, 2), {"b": 3}), ((), {"b": 1}),
    ],
    "kwonly": [
        ((), {}), ((1,), {}), ((), {"x": 1}), ((), {"x": 1, "y": 2}),
        ((1,), {"x": 1, "y": 2}), ((1, 2), {"x": 1}), ((1,), {"x": 1}),
        ((), {"x": 1, "y": 2, "z": 3, "w": 4}), ((), {"z": 0}),
    ],
    "nothing": [((), {}), ((1,), {}), ((1, 2), {}), ((), {"a": 1})],
    "one": [((), {}), ((1,), {}), ((1, 2), {}), ((), {"a": 1}), ((), {"b": 1}),
            ((1,), {"a": 1})],
    "star": [((), {}), ((1, 2), {"x": 3}), ((), {"args": 1, "kw": 2})],
    "mixed": [((1,), {}), ((1, 2, 3), {"k": 4}), ((), {"k": 1}), ((), {}),
              ((1,), {"a": 2, "k": 3})],
    "after_star": [((1, 2, 3), {}), ((1, 2, 3), {"k": 4}), ((1,), {}), ((1, 2), {}),
                   ((1, 2, 3, 4), {"k": 5}), ((1, 2), {"k": 3})],
}


def outcome(fn, args, kwargs):
    try:
        return ("returned", fn(*args, **kwargs))
    except TypeError as error:
        return ("TypeError", str(error))


@pytest.mark.parametrize(
    "name, args, kwargs",
    [(name, a, k) for name, calls in CALLS.items() for a, k in calls],
)
def test_binding_matches_def(probe, name, args, kwargs):
    native = getattr(probe, name)
    twin = globals()[name]
    assert outcome(native, args, kwargs) == outcome(twin, args, kwargs)


def test_keyword_syntax_and_partial_calls(probe):
    # Keyword syntax reaches the function through vectorcall with kwnames.
    assert probe.everything(1, 2, 3, c=4, z=5) == (1, 2, (3,), 4, 4, {"z": 5})
    assert probe.kwonly(y=2, x=1) == (1, 2, 3)
    assert functools.partial(probe.positional, 1, c=3)(2) == (1, 2, 3)
    with pytest.raises(TypeError) as native:
        probe.one(1, a=2)
    with pytest.raises(TypeError) as twin:
        one(1, a=2)
    assert str(native.value) == str(twin.value)
    assert type(probe.one).__flags__ & (1 << 11), "vectorcall flag"


def test_non_string_keywords(probe):
    with pytest.raises(TypeError) as native:
        probe.star(**{1: 2})
    with pytest.raises(TypeError) as twin:
        star(**{1: 2})
    assert str(native.value) == str(twin.value)


@pytest.mark.parametrize("name", NAMES)
def test_introspection_matches_def(probe, name):
    native = getattr(probe, name)
    twin = globals()[name]
    assert inspect.signature(native) == inspect.signature(twin)
    assert str(inspect.signature(native)) == str(inspect.signature(twin))
    assert native.__name__ == twin.__name__
    assert native.__qualname__ == twin.__qualname__
    assert native.__module__ == "_qxprobe"
    assert native.__doc__ == twin.__doc__
    assert native.__defaults__ == twin.__defaults__
    assert native.__kwdefaults__ == twin.__kwdefaults__
    assert native.__annotations__ == twin.__annotations__
    assert list(native.__annotations__) == list(twin.__annotations__)
    assert native.__dict__ == {}
    code, twin_code = native.__code__, twin.__code__
    assert type(code) is type(twin_code)
    for field in ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames",
                  "co_name", "co_qualname"):
        assert getattr(code, field) == getattr(twin_code, field), field
    flags = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS | inspect.CO_GENERATOR | inspect.CO_COROUTINE
    assert code.co_flags & flags == twin_code.co_flags & flags
    assert code.co_filename == probe.__file__
    assert not inspect.isgeneratorfunction(native)
    assert not inspect.iscoroutinefunction(native)
    assert repr(native).startswith(f"<function {name} at 0x")


def test_annotations_are_the_objects_given(probe):
    ann = probe.everything.__annotations__
    assert ann["a"] is int
    assert ann["b"] == (str | None)
    assert ann["return"].__origin__ is list and ann["return"].__args__ == (any,)
    assert probe.everything.__annotations__ is ann  # one dict, kept


def test_writable_attributes_act_like_a_def(probe):
    fn = probe.defaults
    saved = fn.__defaults__
    try:
        fn.__defaults__ = (10, 20)
        assert fn(1) == (1, 10, 20)
        del fn.__defaults__
        assert fn.__defaults__ is None
        with pytest.raises(TypeError) as native:
            fn(1)
        assert str(native.value) == "defaults() missing 2 required positional arguments: 'b' and 'c'"
    finally:
        fn.__defaults__ = saved

    kw = probe.kwonly
    saved = kw.__kwdefaults__
    try:
        kw.__kwdefaults__ = {"y": 7, "z": 8}
        assert kw(x=1) == (1, 7, 8)
    finally:
        kw.__kwdefaults__ = saved

    fn.marker = "set"
    assert fn.__dict__ == {"marker": "set"}
    del fn.marker

    for attribute, value in [("__defaults__", [1]), ("__kwdefaults__", [1]),
                             ("__annotations__", [1]), ("__name__", 1), ("__qualname__", None)]:
        with pytest.raises(TypeError) as native:
            setattr(fn, attribute, value)
        with pytest.raises(TypeError) as twin:
            setattr(defaults, attribute, value)
        assert str(native.value) == str(twin.value)
    with pytest.raises(TypeError):
        del fn.__name__


class Token:
    pass


def test_defaults_replaced_while_the_body_runs(probe):
    """The body keeps the defaults it was called with, as a def's frame does,
    although the call that replaces them drops the only other reference."""
    import weakref
    fn = probe.call_back_first
    saved = fn.__defaults__
    try:
        first, second = Token(), Token()
        fn.__defaults__ = (first, second)
        refs = [weakref.ref(first), weakref.ref(second)]
        del first, second

        def replace():
            fn.__defaults__ = (Token(), Token())
            import gc
            gc.collect()

        result = fn(replace)
        assert result[1:] == tuple(ref() for ref in refs)
        assert result[1] is not None and isinstance(result[2], Token)
        del result
        assert [ref() for ref in refs] == [None, None]
        assert fn(lambda: None, "b")[1:] == ("b", fn.__defaults__[1])
    finally:
        fn.__defaults__ = saved


def test_descriptor_binding(probe):
    Probe = probe.Probe
    instance = Probe()
    assert Probe.__dict__["method"] is Probe.method  # no binding on the class
    bound = instance.method
    assert bound.__func__ is Probe.method and bound.__self__ is instance
    assert bound(1) == (instance, 1, 10)
    assert instance.method(x=2, y=3) == (instance, 2, 3)
    assert probe.one.__get__(None, int) is probe.one
    assert probe.one.__get__(instance)() == (instance,)
    with pytest.raises(TypeError, match=r"^Probe\.method\(\) missing 1 required positional "
                                        r"argument: 'x'$"):
        instance.method()

    assert str(inspect.signature(Probe.method)) == "(self, x, y=10)"
    assert str(inspect.signature(bound)) == "(x, y=10)"


def test_wrapped_in_staticmethod_classmethod_property(probe):
    Probe = probe.Probe
    instance = Probe()
    assert Probe.static(1) == (1,) and instance.static(2) == (2,)
    assert Probe.klass(1) == (Probe, 1) and instance.klass(2) == (Probe, 2)
    assert str(inspect.signature(Probe.static)) == "(x)"
    assert str(inspect.signature(Probe.klass)) == "(x)"
    assert isinstance(Probe.__dict__["static"], staticmethod)
    assert isinstance(Probe.__dict__["klass"], classmethod)
    prop = Probe.__dict__["value"]
    assert isinstance(prop, property) and prop.__doc__ == "The stored value."
    assert instance.value is None
    instance.value = 5
    assert instance.value == 5 and instance._value == 5

    # A native function put in a Python class binds like a def.
    class Host:
        plain = probe.one
        static = staticmethod(probe.one)
        klass = classmethod(probe.one)
        prop = property(probe.one)

    host = Host()
    assert host.plain() == (host,)
    assert Host.static(1) == (1,) and host.static(1) == (1,)
    assert host.klass() == (Host,)
    assert host.prop == (host,)


def test_errors_pass_through_unchanged(probe):
    def fail():
        raise LookupError("inner")

    with pytest.raises(LookupError) as info:
        probe.call(fail)
    error = info.value
    frames = [entry.name for entry in traceback.extract_tb(error.__traceback__)]
    assert "fail" in frames and "call" in frames
    assert probe.call(len, "abc") == 3

    with pytest.raises(ValueError) as info:
        probe.reraise()
    assert str(info.value) == "v"
    assert isinstance(info.value.__context__, KeyError)
    assert info.value.__context__.args == ("k",)
    assert info.value.__cause__ is None and not info.value.__suppress_context__


def python_try_finally(body, step):
    try:
        return body()
    finally:
        step()


def context_chain(error):
    chain = []
    while error is not None and len(chain) < 5:
        chain.append((type(error), str(error)))
        error = error.__context__
    return chain


@pytest.mark.parametrize("already_chained", [False, True], ids=["plain", "cycle"])
def test_finally_chains_contexts_as_the_statement_does(probe, already_chained):
    def outcome(run):
        handled, raised = KeyError("body"), ValueError("step")
        if already_chained:
            handled.__context__ = raised   # raising it again must not close a loop

        def body():
            raise handled

        def step():
            raise raised

        with pytest.raises(ValueError) as info:
            run(body, step)
        return context_chain(info.value)

    assert outcome(probe.try_finally) == outcome(python_try_finally)
    assert probe.try_finally(lambda: 7, lambda: None) == 7


def test_globals_are_read_at_call_time(probe, monkeypatch):
    with pytest.raises(NameError, match=r"^name 'hook' is not defined$"):
        probe.get_hook()
    marker = object()
    monkeypatch.setattr(probe, "hook", marker, raising=False)
    assert probe.get_hook() is marker
    assert probe.get_hook.__globals__ is vars(probe)


def test_nested_function(probe):
    add = probe.make_adder(5)
    assert add(2) == 7
    assert add.__qualname__ == "make_adder.<locals>.add"
    assert add.__module__ == "_qxprobe"
    assert str(inspect.signature(add)) == "(x)"
    assert probe.make_adder("a")("b") == "ba"


def test_function_type_cannot_be_instantiated(probe):
    with pytest.raises(TypeError):
        type(probe.one)()
