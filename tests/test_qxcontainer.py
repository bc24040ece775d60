import collections
import inspect
import math
import random
import types

import pytest

import qxcontainer
from module_layout import assert_namespace
from qxcontainer import remove_list_dunplicates

# The randomized comparisons exercise the C API paths: run them on the debug
# interpreter too.
pytestmark = pytest.mark.debug


def reference(ls):
    """The rule as plain Python: list membership, first occurrence kept."""
    unique_list = []
    for item in ls:
        if item not in unique_list:
            unique_list.append(item)
    ls.clear()
    ls += unique_list


def test_module_namespace():
    assert_namespace(qxcontainer, ["__all__", "remove_list_dunplicates"])
    assert qxcontainer.__all__ == []
    namespace = {}
    exec("from qxcontainer import *", namespace)
    assert [k for k in namespace if k != "__builtins__"] == []


def test_function_frame():
    fn = remove_list_dunplicates
    assert fn.__name__ == fn.__qualname__ == "remove_list_dunplicates"
    assert fn.__module__ == "qxcontainer"
    assert fn.__doc__ is None and fn.__defaults__ is None and fn.__kwdefaults__ is None
    ann = fn.__annotations__
    assert list(ann) == ["ls", "return"]
    assert type(ann["ls"]) is types.GenericAlias
    assert ann["ls"].__origin__ is list and ann["ls"].__args__ == (any,)
    assert ann["return"] is None
    assert str(inspect.signature(fn)) == "(ls: list[any]) -> None"


@pytest.mark.parametrize("before, after", [
    ([3, 1, 3, 2, 1], [3, 1, 2]),
    ([], []),
    ([1, 2, 3], [1, 2, 3]),
    (["b", "a", "b", b"b", None, None, (1, "a"), (1.0, "a")], ["b", "a", b"b", None, (1, "a")]),
    ([[1], [1], {"a": 1}, {"a": 1}], [[1], {"a": 1}]),
    ([-0.0, 0, 0.0], [-0.0]),
    ([2**70, float(2**70), 2**70 + 1], [2**70, 2**70 + 1]),
])
def test_examples(before, after):
    ls = before
    alias = ls
    first = list(ls)
    assert remove_list_dunplicates(ls) is None
    assert alias is ls and ls == after
    # The survivors are the first occurrences themselves.
    for kept in ls:
        assert any(kept is original for original in first)


def test_equal_values_across_types_keep_the_first():
    ls = [1, 1.0, True, 0, False, 0.0]
    remove_list_dunplicates(ls)
    assert ls == [1, 0] and [type(x) for x in ls] == [int, int]
    ls = [True, 1, 1.0]
    remove_list_dunplicates(ls)
    assert ls == [True] and ls[0] is True


def test_nan_identity():
    nan = float("nan")
    ls = [nan, 1, nan]
    remove_list_dunplicates(ls)
    assert len(ls) == 2 and ls[0] is nan
    a, b = float("nan"), float("nan")
    ls = [a, b, a, b]
    remove_list_dunplicates(ls)
    assert len(ls) == 2 and ls[0] is a and ls[1] is b
    t1, t2 = (a,), (a,)
    ls = [t1, t2, (b,)]
    remove_list_dunplicates(ls)
    assert len(ls) == 2 and ls[0] is t1


@pytest.mark.parametrize("depth", [15, 16, 17, 40])
def test_nested_tuples_of_any_depth(depth):
    def nest(leaf):
        t = leaf
        for _ in range(depth):
            t = (t,)
        return t

    a, b, c = nest(1), nest(1.0), nest(2)
    for items in ([a, b, c, a, 1], [[0], a, b, c], [c, Raises()][:1] + [b, a]):
        ls = list(items)
        expected = list(items)
        reference(expected)
        remove_list_dunplicates(ls)
        assert [id(x) for x in ls] == [id(x) for x in expected]


@pytest.mark.release_only
def test_very_deep_tuple_is_no_crash():
    deep = ()
    for _ in range(10**6):
        deep = (deep,)
    ls = [deep, deep, 1]
    remove_list_dunplicates(ls)  # the same object: no comparison needed
    assert len(ls) == 2 and ls[0] is deep
    other = ()
    for _ in range(10**6):
        other = (other,)
    with pytest.raises(RecursionError):
        remove_list_dunplicates([deep, other])


def test_keyword_argument_and_argument_errors():
    ls = [1, 1]
    remove_list_dunplicates(ls=ls)
    assert ls == [1]
    with pytest.raises(TypeError) as info:
        remove_list_dunplicates()
    assert str(info.value) == \
        "remove_list_dunplicates() missing 1 required positional argument: 'ls'"
    with pytest.raises(TypeError) as info:
        remove_list_dunplicates([], [])
    assert str(info.value) == \
        "remove_list_dunplicates() takes 1 positional argument but 2 were given"


class Raises:
    def __eq__(self, other):
        raise ArithmeticError("no comparing")

    __hash__ = None


def test_raising_eq_leaves_the_list_unchanged():
    items = [1, "a", Raises(), 2, 1]
    ls = list(items)
    with pytest.raises(ArithmeticError, match="no comparing"):
        remove_list_dunplicates(ls)
    assert len(ls) == len(items) and all(a is b for a, b in zip(ls, items))


def test_not_iterable():
    with pytest.raises(TypeError, match="^'int' object is not iterable$"):
        remove_list_dunplicates(5)


class Counted:
    """Counts how often it is compared."""
    compared = 0

    def __eq__(self, other):
        Counted.compared += 1
        return NotImplemented

    __hash__ = object.__hash__


@pytest.mark.parametrize("ls", [(1, Counted(), 1, Counted()), "aab"])
def test_without_clear_after_the_scan(ls):
    Counted.compared = 0
    with pytest.raises(AttributeError, match=f"^'{type(ls).__name__}' object has no attribute "
                                             "'clear'$"):
        remove_list_dunplicates(ls)
    if isinstance(ls, tuple):
        assert Counted.compared > 0  # the scan ran first


@pytest.mark.parametrize("ls", [{1, 2, 3}, {"a": 1, "b": 2}])
def test_without_addition_is_emptied_first(ls):
    with pytest.raises(TypeError) as info:
        remove_list_dunplicates(ls)
    assert str(info.value) == f"unsupported operand type(s) for +=: '{type(ls).__name__}' and 'list'"
    assert len(ls) == 0


def test_other_sequences_use_their_own_methods():
    calls = []

    class Logged(list):
        def __iter__(self):
            calls.append("iter")
            return super().__iter__()

        def clear(self):
            calls.append("clear")
            super().clear()

        def __iadd__(self, other):
            calls.append(("iadd", type(other), list(other)))
            return super().__iadd__(other)

    ls = Logged([2, 2, 1])
    remove_list_dunplicates(ls)
    assert ls == [2, 1] and calls == ["iter", "clear", ("iadd", list, [2, 1])]

    d = collections.deque([1, 2, 1, 3])
    remove_list_dunplicates(d)
    assert d == collections.deque([1, 2, 3])

    class AddOnly:
        def __init__(self, items):
            self.items = list(items)

        def __iter__(self):
            return iter(self.items)

        def clear(self):
            self.items.clear()

        def __add__(self, other):
            calls.append(("add", list(other)))
            return "ignored"

    calls.clear()
    obj = AddOnly([1, 1, 2])
    remove_list_dunplicates(obj)
    assert calls == [("add", [1, 2])] and obj.items == []


# ---- the randomized comparison with the plain rule

LOG = []
CURRENT = []  # the list being processed, for elements that mutate it


class Probe:
    """Equality by key, recorded in LOG; optionally raising or mutating."""

    def __init__(self, tag, key, mode):
        self.tag, self.key, self.mode = tag, key, mode

    def __eq__(self, other):
        LOG.append((self.tag, describe(other)))
        if self.mode == "raise" and isinstance(other, (int, str)) and not isinstance(other, bool):
            raise LookupError(self.tag)
        if self.mode == "mutate" and len(CURRENT[0]) < 60:
            CURRENT[0].append(self.key)
        if self.mode == "notimpl":
            return NotImplemented
        return self.key == other or (isinstance(other, Probe) and other.key == self.key)

    def __hash__(self):
        return hash(self.key)

    def __repr__(self):
        return self.tag


class IntSub(int):
    def __eq__(self, other):
        LOG.append(("IntSub", describe(other)))
        return int(self) == other

    __hash__ = int.__hash__


def describe(obj):
    if isinstance(obj, Probe):
        return obj.tag
    return (type(obj).__name__, repr(obj), id(obj) if isinstance(obj, float) else None)


def random_list(rng):
    nans = [float("nan"), float("nan")]
    plain = [0, 1, 2, -1, 1.0, 0.0, -0.0, 2.5, True, False, None, "a", "b", "", b"a", b"",
             10**20, float(10**20), (1, "a"), (1.0, "a"), (), (None,), (nans[0],), (nans[0], 1)]
    pool = plain + nans + ["a" * 3, "b" + "", (0,), (False,)]
    made = 0

    def element():
        nonlocal made
        r = rng.random()
        if r < 0.55:
            return rng.choice(pool)
        if r < 0.65:
            return [rng.choice([1, 2])]
        if r < 0.7:
            return {"k": rng.choice([1, 2])}
        if r < 0.75:
            return IntSub(rng.choice([0, 1, 2]))
        made += 1
        mode = rng.choice(["plain", "plain", "raise", "mutate", "notimpl"])
        return Probe(f"P{made}", rng.choice([1, 2, "a", 1.0, (1, "a"), 99]), mode)

    base = [element() for _ in range(rng.randrange(0, 30))]
    # Repeats of the same objects.
    return base + [rng.choice(base) for _ in range(rng.randrange(0, 10))] if base else base


def run(fn, items):
    LOG.clear()
    ls = list(items)
    CURRENT[:] = [ls]
    try:
        fn(ls)
        error = None
    except Exception as e:
        error = (type(e), e.args)
    return [id(x) for x in ls], list(LOG), error


@pytest.mark.parametrize("seed", range(300))
def test_randomized_against_the_plain_rule(seed):
    rng = random.Random(seed)
    items = random_list(rng)
    assert run(remove_list_dunplicates, items) == run(reference, items)


def test_mutation_during_the_scan_follows_the_list_iterator():
    # Each comparison with the probe appends to the list being scanned; the
    # scan sees the new elements, as iterating a list does.
    items = [1, Probe("M", 5, "mutate"), 2, 1, "a"]
    ids, log, error = run(remove_list_dunplicates, items)
    assert (ids, log, error) == run(reference, items)
    assert len(log) > 3 and error is None


def test_randomized_large_plain_lists():
    rng = random.Random(7)
    for _ in range(20):
        items = [rng.choice([rng.randrange(50), float(rng.randrange(50)), str(rng.randrange(50)),
                             (rng.randrange(5), "x"), None, bool(rng.randrange(2))])
                 for _ in range(rng.randrange(500))]
        assert run(remove_list_dunplicates, items) == run(reference, items)


@pytest.mark.leak
def test_no_reference_leaks():
    from leakcheck import assert_no_leak

    objects = [Raises(), [1], {"a": 1}, Counted(), float("nan")]

    def calls():
        remove_list_dunplicates([1, 2, 1, "a", "a", (1, "a"), None, 2.0])
        remove_list_dunplicates([1, objects[1], objects[2], 1, objects[3], objects[4], 3, "x"])
        remove_list_dunplicates(collections.deque([1, 1, objects[1]]))
        for bad in ([1, objects[0], 1], 5, (1, 1), {1, 2}):
            try:
                remove_list_dunplicates(bad)
            except (ArithmeticError, TypeError, AttributeError):
                pass

    assert_no_leak(calls)
