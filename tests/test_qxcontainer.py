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


# ---- the sameness of nested plain values, decided by the interpreter itself

NAN_A, NAN_B = float("nan"), float("nan")


class StrSub(str):
    pass


def nested(leaf, depth):
    for _ in range(depth):
        leaf = [leaf]
    return leaf


@pytest.mark.parametrize("first, second, same", [
    ([1], [1.0], True),
    ([1], [True], True),
    ([0.0], [-0.0], True),
    ([1], (1,), False),
    ((1, [2]), (1.0, [2.0]), True),
    ((1, [2]), [1, [2]], False),
    ((1, {2}), (1.0, frozenset({2})), True),
    ([(1, {2})], [(1, {3})], False),
    ([2**53 + 1], [float(2**53 + 1)], False),
    ([2**53], [float(2**53)], True),
    ([10**400], [10**400 + 1], False),
    ({"a": 1, "b": [2]}, {"b": [2.0], "a": True}, True),
    ({"a": 1}, {"a": 2}, False),
    ({"a": 1}, {"a": 1, "b": 1}, False),
    ({1: "x"}, {1.0: "x"}, True),
    ({(1, 2): 0}, {(1.0, 2): 0}, True),
    ({-1: [0], -2: [1]}, {-2: [1], -1: [0.0]}, True),  # keys with one hash
    ({-1: [0], -2: [1]}, {-1: [1], -2: [0]}, False),
    ({1, 2}, frozenset({2.0, 1}), True),
    ({1, 2}, {1, 3}, False),
    ({frozenset({1})}, {frozenset({1.0})}, True),
    ({}, set(), False),
    ({}, [], False),
    (set(), frozenset(), True),
    ([], (), False),
    ({"k": []}, {"k": ()}, False),
    ([NAN_A], [NAN_A], True),
    ([NAN_A], [NAN_B], False),
    ({"k": NAN_A}, {"k": NAN_A}, True),
    ({"k": NAN_A}, {"k": NAN_B}, False),
    ({NAN_A: 1}, {NAN_A: 1}, True),
    ({NAN_A}, {NAN_A}, True),
    ({NAN_A}, {NAN_B}, False),
    ([(NAN_A,)], [(NAN_A,)], True),
    ([b"a"], ["a"], False),
    ([None], [None], True),
    ([StrSub("a")], ["a"], True),
    ([{"a": StrSub("x")}], [{"a": "x"}], True),
    ([1 + 0j], [1], True),
    (nested(1, 15), nested(1.0, 15), True),
    (nested(1, 16), nested(True, 16), True),
    (nested(1, 40), nested(1.0, 40), True),
    (nested(1, 40), nested(2, 40), False),
    (list(range(70000)), list(range(70000)), True),
])
def test_sameness_of_containers(first, second, same):
    assert (second in [first]) is same  # the rule, as the interpreter decides it
    for items in ([first, second], [second, first], [first, 5, second, first]):
        expected = list(items)
        reference(expected)
        ls = list(items)
        remove_list_dunplicates(ls)
        assert [id(x) for x in ls] == [id(x) for x in expected]


def test_shared_sub_containers_are_no_blow_up():
    # Hashing this naively visits 2**40 members.
    element = [1]
    for _ in range(40):
        element = [element, element]
    ls = [element, element, [element], 1]
    remove_list_dunplicates(ls)
    assert len(ls) == 3 and ls[0] is element


def assert_survivors_as_the_plain_rule(items):
    expected = list(items)
    reference(expected)
    ls = list(items)
    remove_list_dunplicates(ls)
    assert [id(x) for x in ls] == [id(x) for x in expected]


BIG = tuple(range(40))  # big enough for its hash to be kept for the call
SHARED_NAN = float("nan")


@pytest.mark.parametrize("make", [
    lambda: [(BIG, BIG, BIG, i % 10) for i in range(300)],
    # The same values in members that are distinct objects, of other types.
    lambda: [(BIG, 0), (tuple(range(40)), 0.0), (tuple(map(float, range(40))), False),
             (BIG[:-1] + (39.5,), 0), (BIG + (0,), 0), [BIG], [list(BIG)], (list(BIG),)],
    # A list hashed once while it cannot change.
    lambda: [(big, i % 3) for big in [list(BIG)] for i in range(50)]
            + [[list(BIG), 1], (list(BIG), 2), (list(BIG) + [0], 1)],
    # One NaN object is the same as itself wherever it stands, never another.
    lambda: [(big, 1) for big in [(SHARED_NAN,) + BIG] for _ in range(3)]
            + [((SHARED_NAN,) + BIG, 1), ((float("nan"),) + BIG, 1), [(SHARED_NAN,) + BIG]],
    lambda: [(d, s, f, i % 4) for d, s, f in [({i: str(i) for i in range(40)}, set(BIG),
                                                frozenset(BIG))] for i in range(50)]
            + [({i: str(i) for i in range(40)}, frozenset(BIG), set(BIG), 0),
               ({i: str(i) for i in range(40)}, frozenset(BIG), set(BIG[1:]), 0)],
    # A member compared one by one, held by elements that are not hashed.
    lambda: [(big, i % 3) for big in [BIG + (StrSub("x"),)] for i in range(30)]
            + [(BIG + ("x",), 0), (BIG + ("y",), 1)],
    # The same member near the top and past the depth that is hashed.
    lambda: [nested(BIG, depth) for depth in range(18)] * 2
            + [nested(tuple(range(40)), depth) for depth in range(18)],
], ids=["one big member", "equal members", "list", "nan", "dict set frozenset", "unhashed",
        "depths"])
def test_members_shared_between_elements(make):
    assert_survivors_as_the_plain_rule(make())


# ---- Python code that changes elements while the scan runs

class Grower:
    """Appends to `victim` whenever it is compared."""

    def __init__(self, victim):
        self.victim = victim

    def __eq__(self, other):
        self.victim.append(len(self.victim))
        return False

    __hash__ = None


@pytest.mark.parametrize("make", [
    # A kept list grows after it was seen: later copies of its old value are
    # no longer repeats, copies of its new value are.
    lambda a, g: [a, g, [0, 1], [0], [0, 1, 2]],
    lambda a, g: [{"k": a}, a, g, {"k": [0]}, {"k": [0, 1]}],
    lambda a, g: [(a,), g, ([0],), ([0, 1],)],
    lambda a, g: [[a], g, {1}, [[0]], [[0, 1]], {1}],
])
def test_an_element_changed_by_a_comparison(make):
    def results(fn):
        victim = [0]
        ls = make(victim, Grower(victim))
        before = list(ls)
        fn(ls)
        return [before.index(x) if any(x is b for b in before) else x for x in ls], victim

    assert results(remove_list_dunplicates) == results(reference)


def test_an_element_changed_by_the_iterator():
    class ChangingIterator(list):
        def __iter__(self):
            for item in list.__iter__(self):
                yield item
                if type(item) is list:
                    item.append(len(item))

    def results(fn):
        first = [0]
        ls = ChangingIterator([first, [0], [0, 1], {"k": first}, {"k": [0, 1]}])
        before = list(ls)
        fn(ls)
        return [before.index(x) for x in ls], first

    assert results(remove_list_dunplicates) == results(reference)


class GrowsOnce:
    """Appends to `victim` the first time it is compared."""

    def __init__(self, victim):
        self.victim, self.done = victim, False

    def __eq__(self, other):
        if not self.done:
            self.victim.append(len(self.victim))
            self.done = True
        return False

    __hash__ = None


@pytest.mark.parametrize("grower", [Grower, GrowsOnce])
def test_big_shared_lists_changed_by_a_comparison(grower):
    # Their hashes were kept while nothing could change them; once the
    # comparisons run Python code, `victim` grows to equal `other`, and what
    # was learnt of either no longer holds.
    def results(fn):
        victim, other = list(range(40)), list(range(41))
        holder = (victim,) + BIG
        ls = [(victim, 0), [other], holder, grower(victim), (other, 0), (victim, 0), holder,
              (list(range(40)), 0), (list(range(42)), 0), [list(range(41))], [victim],
              {"k": victim}, {"k": list(range(45))}, (list(range(46)),) + BIG]
        before = list(ls)
        fn(ls)
        return [next(i for i, b in enumerate(before) if b is x) for x in ls], len(victim)

    assert results(remove_list_dunplicates) == results(reference)


def test_an_element_dropped_by_a_comparison_is_taken_for_no_other():
    # The equal copy, hashed and then dropped from the list by Python code,
    # leaves its address to the first of the tuples made next.
    def results(fn):
        calls = []

        class Drops:
            def __eq__(self, other):
                calls.append(None)
                if len(calls) == 2:
                    ls[2] = None
                elif len(calls) == 3:
                    ls.extend([tuple(range(1, 41)) for _ in range(3)])
                return False

            __hash__ = None

        ls = [Drops(), tuple(range(40)), tuple(range(40)), Drops()]
        fn(ls)
        return [type(x).__name__ for x in ls], len(calls)

    assert results(remove_list_dunplicates) == results(reference) == \
        (["Drops", "tuple", "Drops", "tuple"], 10)


def test_a_finalizer_run_by_clear_sees_an_empty_list():
    def results(fn):
        seen = []

        class Dropped:
            def __eq__(self, other):
                return other == 1

            __hash__ = None

            def __del__(self):
                seen.append(list(ls))
                ls.append("from __del__")

        ls = [1, Dropped(), 2]
        fn(ls)
        return ls, seen

    assert results(remove_list_dunplicates) == results(reference) == \
        (["from __del__", 1, 2], [[]])


def test_no_finalizer_runs_while_elements_are_hashed():
    # Garbage whose finalizer empties a list being hashed waits in the middle
    # generation, which a collection would reach after a few dozen counted
    # allocations: should hashing ever make them, the collector waits until
    # Python code may run again.
    import gc

    target = [[[i]] for i in range(10000)]
    ran = []

    class Clears:
        def __del__(self):
            target.clear()
            ran.append(True)

    ls = [target, [[0]], target]
    threshold = gc.get_threshold()
    gc.collect()
    gc.disable()
    try:
        cycle = Clears()
        cycle.itself = cycle
        held = [cycle]
        gc.collect(0)  # held, and so the cycle, move to the middle generation
        del cycle, held
        gc.set_threshold(1, 10)
        gc.enable()
        remove_list_dunplicates(ls)
        assert gc.isenabled()
    finally:
        gc.set_threshold(*threshold)
        gc.enable()
    assert len(ls) == 2 and ls[0] is target
    gc.collect()
    assert ran and ls == [[], [[0]]]


@pytest.mark.parametrize("enabled", [True, False])
def test_python_code_sees_the_collector_as_the_caller_left_it(enabled):
    import gc

    seen = []

    class Looks:
        def __eq__(self, other):
            seen.append(gc.isenabled())
            return False

        __hash__ = None

    ls = [[1], {"a": 1}, Looks(), [1.0], Looks()]
    before = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        remove_list_dunplicates(ls)
        after = gc.isenabled()
    finally:
        (gc.enable if before else gc.disable)()
    assert len(ls) == 4 and seen and set(seen) == {enabled} and after is enabled


@pytest.mark.parametrize("flag", ["-b", "-bb"])
def test_bytes_warnings_as_the_plain_rule_gives_them(flag):
    import subprocess
    import sys
    import textwrap
    script = inspect.getsource(reference) + textwrap.dedent("""
        import warnings
        from qxcontainer import remove_list_dunplicates
        for fn in (remove_list_dunplicates, reference):
            ls = ["a", b"a", [b"a"], ["a"], 97, b"a"]
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    fn(ls)
                    outcome = repr(ls)
                except BytesWarning as e:
                    outcome = "raised " + str(e)
            print(outcome, [str(w.message) for w in caught])
    """)
    out = subprocess.run([sys.executable, flag, "-c", script], capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert len(out) == 2 and out[0] == out[1]
    assert "Comparison between bytes and string" in out[0]


# ---- the randomized comparison with the plain rule

LOG = []
CURRENT = []  # the list being processed, for elements that change it
NAMES = {}  # id -> (object, name) of every object made for one run
BUILDING = [False]  # while the data is made, comparisons have no effects


def named(obj):
    NAMES.setdefault(id(obj), (obj, f"#{len(NAMES)}"))
    return obj


def describe(obj):
    entry = NAMES.get(id(obj))
    if entry is not None and entry[0] is obj:
        return entry[1]
    return type(obj).__name__, repr(obj)


class Probe:
    """Equality by key, recorded in LOG; optionally raising or changing the
    list being processed, or a list that stands in it."""

    def __init__(self, tag, key, mode, victim):
        self.tag, self.key, self.mode, self.victim = tag, key, mode, victim

    def __eq__(self, other):
        if BUILDING[0]:
            return self.key == other
        LOG.append((self.tag, describe(other)))
        if self.mode == "raise" and type(other) in (int, str):
            raise LookupError(self.tag)
        if self.mode == "mutate" and len(CURRENT[0]) < 60:
            CURRENT[0].append(self.key)
        if self.mode == "grow" and len(self.victim) < 8:
            self.victim.append(1)
        if self.mode == "notimpl":
            return NotImplemented
        return self.key == other or (isinstance(other, Probe) and other.key == self.key)

    def __hash__(self):
        return hash(self.key) if type(self.key) is not list else 0

    def __repr__(self):
        return self.tag


class IntSub(int):
    def __eq__(self, other):
        if not BUILDING[0]:
            LOG.append(("IntSub", describe(other)))
        return int(self) == other

    __hash__ = int.__hash__


SCALARS = [0, 1, 2, -1, -2, 1.0, 0.0, -0.0, 2.5, True, False, None, "a", "b", "", b"a", b"",
           10**20, float(10**20), 2**53 + 1, float(2**53 + 1)]


def make_items(seed):
    """The same objects, made anew, for every call with one seed."""
    rng = random.Random(seed)
    NAMES.clear()
    nans = [named(float("nan")) for _ in range(2)]
    victim = named([1])
    probes = 0
    # Some lists hold plain values alone, and take no ordered scan at all.
    effects = rng.random() < 0.6

    def probe():
        nonlocal probes
        if not effects:
            return rng.choice(SCALARS)
        probes += 1
        mode = rng.choice(["plain", "plain", "raise", "mutate", "grow", "notimpl"])
        return Probe(f"P{probes}", rng.choice([1, 2, "a", 1.0, (1, "a"), [1], 99]), mode, victim)

    def hashable(depth, nan_allowed=True):
        # Set members and dict keys have no NaN: its hash, by identity,
        # would change the order in which a set meets the probes in it.
        r = rng.random()
        if r < 0.08 and nan_allowed:
            return rng.choice(nans) if rng.random() < 0.8 else float("nan")
        if depth > 2 or r < 0.7:
            return rng.choice(SCALARS)
        if r < 0.8:
            return tuple(hashable(depth + 1, nan_allowed) for _ in range(rng.randrange(3)))
        if r < 0.87:
            return frozenset(hashable(depth + 1, False) for _ in range(rng.randrange(3)))
        if r < 0.93 and effects:
            return IntSub(rng.choice([0, 1, 2]))
        return probe()

    def value(depth):
        r = rng.random()
        if depth > 2 or r < 0.35:
            return hashable(depth)
        if r < 0.55:
            return [value(depth + 1) for _ in range(rng.randrange(4))]
        if r < 0.65:
            return tuple(value(depth + 1) for _ in range(rng.randrange(3)))
        if r < 0.77:
            return {hashable(depth + 1, False): value(depth + 1) for _ in range(rng.randrange(4))}
        if r < 0.85:
            return {hashable(depth + 1, False) for _ in range(rng.randrange(4))}
        if r < 0.9:
            return victim
        return probe()

    def variant(obj, hashable=False):
        """An equal object of other types, where there is one."""
        kind = type(obj)
        if kind in (int, bool) and obj in (0, 1):
            return rng.choice([int(obj), float(obj), bool(obj)])
        if kind is int and abs(obj) < 2**53:
            return float(obj)
        if kind is list:
            return [variant(x) for x in obj]
        if kind is tuple:
            return tuple(variant(x, hashable) for x in obj)
        if kind is dict:
            return {variant(k, True): variant(v) for k, v in obj.items()}
        if kind in (set, frozenset):
            made = frozenset if hashable else rng.choice([set, frozenset])
            return made(variant(x, True) for x in obj)
        return obj

    base = [value(0) for _ in range(rng.randrange(0, 30))]
    extra = [rng.choice([lambda x: x, variant])(rng.choice(base))
             for _ in range(rng.randrange(0, 15))] if base else []
    items = base + extra
    rng.shuffle(items)

    def register(obj, depth=0):
        named(obj)
        if depth < 6 and type(obj) in (list, tuple, set, frozenset):
            for x in obj:
                register(x, depth + 1)
        elif depth < 6 and type(obj) is dict:
            for k, v in obj.items():
                register(k, depth + 1)
                register(v, depth + 1)

    for item in items:
        register(item)
    return items


def run(fn, make, kind=list):
    BUILDING[0] = True
    try:
        items = make()
    finally:
        BUILDING[0] = False
    LOG.clear()
    ls = kind(items)
    CURRENT[:] = [ls]
    try:
        fn(ls)
        error = None
    except Exception as e:
        error = (type(e), e.args)
    return [describe(x) for x in ls], repr(ls), list(LOG), error


@pytest.mark.parametrize("seed", range(400))
def test_randomized_against_the_plain_rule(seed):
    make = lambda: make_items(seed)  # noqa: E731
    assert run(remove_list_dunplicates, make) == run(reference, make)


class ListSub(list):
    pass


@pytest.mark.parametrize("kind", [ListSub, collections.deque])
@pytest.mark.parametrize("seed", range(0, 400, 8))
def test_randomized_other_sequences(kind, seed):
    make = lambda: make_items(seed)  # noqa: E731
    assert run(remove_list_dunplicates, make, kind) == run(reference, make, kind)


def test_mutation_during_the_scan_follows_the_list_iterator():
    # Each comparison with the probe appends to the list being scanned; the
    # scan sees the new elements, as iterating a list does.
    def make():
        NAMES.clear()
        return [named(x) for x in [1, Probe("M", 5, "mutate", None), 2, [1], 1, "a", [1.0]]]

    ours = run(remove_list_dunplicates, make)
    assert ours == run(reference, make)
    assert len(ours[2]) > 3 and ours[3] is None


def test_randomized_large_plain_lists():
    rng = random.Random(7)
    for _ in range(20):
        def one():
            return rng.choice([rng.randrange(50), float(rng.randrange(50)), str(rng.randrange(50)),
                               (rng.randrange(5), "x"), [rng.randrange(5), "x"], None,
                               {"k": rng.randrange(5)}, {rng.randrange(5)},
                               bool(rng.randrange(2))])

        items = [one() for _ in range(rng.randrange(500))]
        assert run(remove_list_dunplicates, lambda: items) == run(reference, lambda: items)


@pytest.mark.leak
def test_no_reference_leaks():
    from leakcheck import assert_no_leak

    objects = [Raises(), [1], {"a": 1}, Counted(), float("nan")]
    nested_values = [[1, (2, [3])], {"a": [1], "b": {2}}, {-1: 0, -2: [1]}, {1, 2},
                     frozenset({3}), (1, {2}), nested(1, 20)]

    def calls():
        remove_list_dunplicates([1, 2, 1, "a", "a", (1, "a"), None, 2.0])
        remove_list_dunplicates([1, objects[1], objects[2], 1, objects[3], objects[4], 3, "x"])
        remove_list_dunplicates(collections.deque([1, 1, objects[1]]))
        # Hashes of every kind, then the switch to the ordered scan.
        remove_list_dunplicates(nested_values + [list(x) if type(x) is list else x
                                                 for x in nested_values])
        remove_list_dunplicates(nested_values + [objects[3]] + nested_values)
        # Hashes kept for the call, then forgotten at the switch.
        shared = [(BIG, i % 3) for i in range(10)] + [[list(BIG)], {"k": set(BIG)}]
        remove_list_dunplicates(shared + [objects[3]] + shared + [(BIG + (objects[0],), 1)] * 2)
        for bad in ([1, objects[0], 1], [[1], {"a": 1}, objects[0]], 5, (1, 1), {1, 2}):
            try:
                remove_list_dunplicates(bad)
            except (ArithmeticError, TypeError, AttributeError):
                pass

    assert_no_leak(calls)
