"""Attribute access by cached type lookups: the same answers as getattr,
setattr and obj.name(*args), also after the owner, its class or the
instance changed in every way the cache could miss."""

import enum

import pytest


def fresh_class():
    class Owner:
        label = "class"

        def method(self, *args):
            return ("method", args)

    return Owner


def read(probe, obj, name):
    try:
        return ("value", probe.get_attr(obj, name))
    except AttributeError as e:
        return ("error", str(e))


def python_read(obj, name):
    try:
        return ("value", getattr(obj, name))
    except AttributeError as e:
        return ("error", str(e))


# Each case: (what the owner is made of, what changes once the cache holds
# an answer, the name read).
def own_value(obj, cls):
    obj.x = 2


def class_value(obj, cls):
    cls.label = "changed"


def shadow_class_value(obj, cls):
    obj.label = "own"


def data_descriptor_added(obj, cls):
    cls.x = property(lambda self: "property")


def dict_materialised(obj, cls):
    vars(obj)["x"] = "in dict"


def key_not_interned(obj, cls):
    vars(obj)["".join(["x", ""])] = "equal key"


def getattr_added(obj, cls):
    del obj.x
    cls.__getattr__ = lambda self, name: f"dynamic {name}"


def getattribute_added(obj, cls):
    cls.__getattribute__ = lambda self, name: f"always {name}"


def deleted(obj, cls):
    del obj.x


def class_value_deleted(obj, cls):
    del cls.label


def base_changed(obj, cls):
    cls.__bases__[0].x = property(lambda self: "base property")


READS = [
    (own_value, "x"),
    (class_value, "label"),
    (shadow_class_value, "label"),
    (data_descriptor_added, "x"),
    (dict_materialised, "x"),
    (key_not_interned, "x"),
    (getattr_added, "x"),
    (getattribute_added, "x"),
    (deleted, "x"),
    (class_value_deleted, "label"),
    (own_value, "missing"),
]


@pytest.mark.parametrize("change, name", READS, ids=[f"{c.__name__}-{n}" for c, n in READS])
def test_reads_answer_as_getattr(probe, change, name):
    cls = fresh_class()
    obj = cls()
    obj.x = 1
    for _ in range(2):  # the second read answers from the cache
        assert read(probe, obj, name) == python_read(obj, name)
    change(obj, cls)
    assert read(probe, obj, name) == python_read(obj, name)
    assert read(probe, obj, name) == python_read(obj, name)


def test_read_through_a_base_that_changed(probe):
    class Base:
        pass

    class Owner(Base):
        pass

    obj = Owner()
    obj.x = 1
    assert probe.get_attr(obj, "x") == 1
    base_changed(obj, Owner)
    assert probe.get_attr(obj, "x") == "base property"


def test_method_read_is_bound(probe):
    obj = fresh_class()()
    assert probe.get_attr(obj, "method") == obj.method
    assert probe.get_attr(obj, "method")(1) == ("method", (1,))


@pytest.mark.parametrize("owner", [
    pytest.param(lambda: type("Slotted", (), {"__slots__": ("x",)})(), id="slots"),
    pytest.param(lambda: fresh_class(), id="class"),
    pytest.param(lambda: [1], id="builtin"),
])
def test_reads_of_other_owners(probe, owner):
    obj = owner()
    try:
        obj.x = 5
    except AttributeError:
        pass
    for _ in range(2):
        assert read(probe, obj, "x") == python_read(obj, "x")


def test_owners_of_several_types_share_one_name(probe):
    objs = []
    for i in range(4):
        obj = fresh_class()()
        obj.shared = i
        objs.append(obj)
    for _ in range(3):
        assert [probe.get_attr(o, "shared") for o in objs] == [0, 1, 2, 3]


# ---------------------------------------------------------------- data descriptors

def outcome(step):
    try:
        return ("value", step())
    except Exception as e:
        return ("error", type(e), str(e))


def slotted_owner():
    cls = type("Slotted", (), {"__slots__": ("x",)})
    obj = cls()
    obj.x = 1
    return obj, cls


def property_owner():
    stored = {}
    cls = type("WithProperty", (), {
        "x": property(lambda self: stored.get("x", "unset"),
                      lambda self, v: stored.__setitem__("x", v))})
    return cls(), cls


DESCRIPTOR_CHANGES = {
    "unchanged": lambda cls: None,
    "replaced": lambda cls: setattr(cls, "x", property(lambda self: "replaced")),
    "plain value": lambda cls: setattr(cls, "x", "plain"),
    "deleted": lambda cls: delattr(cls, "x"),
    "raising getter": lambda cls: setattr(cls, "x", property(lambda self: 1 / 0)),
}


@pytest.mark.parametrize("owner", [slotted_owner, property_owner])
@pytest.mark.parametrize("change", DESCRIPTOR_CHANGES.values(), ids=DESCRIPTOR_CHANGES.keys())
def test_data_descriptors_answer_as_getattr_and_setattr(probe, owner, change):
    obj, cls = owner()
    for value in (2, 3):  # the second round answers from the cache
        assert outcome(lambda: probe.get_attr(obj, "x")) == outcome(lambda: obj.x)
        probe.set_attr(obj, "x", value)
        assert outcome(lambda: obj.x) == ("value", value)
    change(cls)
    twin, twin_cls = owner()
    change(twin_cls)
    for value in (4, 5):
        assert outcome(lambda: probe.set_attr(obj, "x", value)) == \
            outcome(lambda: setattr(twin, "x", value))
        assert outcome(lambda: probe.get_attr(obj, "x")) == outcome(lambda: twin.x)


def test_data_descriptors_of_a_builtin_type(probe):
    import io
    stream = io.StringIO()
    for _ in range(2):
        assert probe.get_attr(stream, "closed") is False
    stream.close()
    assert probe.get_attr(stream, "closed") is True
    assert outcome(lambda: probe.set_attr(stream, "closed", 1)) == \
        outcome(lambda: setattr(stream, "closed", 1))


# ---------------------------------------------------------------- writes

def test_writes_replace_and_add(probe):
    obj = fresh_class()()
    probe.set_attr(obj, "y", 1)  # a new attribute
    probe.set_attr(obj, "y", 2)  # replaced in place
    assert obj.y == 2 and vars(obj) == {"y": 2}
    other = fresh_class()()
    other.z = 0
    probe.set_attr(other, "y", 3)
    assert list(vars(other)) == ["z", "y"]  # insertion order kept


@pytest.mark.parametrize("change", ["property", "setattr", "dict"])
def test_writes_after_a_change(probe, change):
    cls = fresh_class()
    obj = cls()
    seen = []
    probe.set_attr(obj, "y", 1)
    probe.set_attr(obj, "y", 2)
    if change == "property":
        cls.y = property(lambda self: "got", lambda self, v: seen.append(v))
    elif change == "setattr":
        cls.__setattr__ = lambda self, name, v: seen.append((name, v))
    else:
        vars(obj)
    probe.set_attr(obj, "y", 3)
    if change == "property":
        assert seen == [3] and obj.y == "got"
    elif change == "setattr":
        assert seen == [("y", 3)] and vars(obj)["y"] == 2
    else:
        assert obj.y == 3


def test_writes_to_a_class_and_a_refusing_owner(probe):
    cls = fresh_class()
    probe.set_attr(cls, "label", "set on the class")
    assert cls.label == "set on the class"
    with pytest.raises(AttributeError):
        probe.set_attr(object(), "y", 1)


def test_write_releases_the_old_value(probe):
    class Dropped:
        pass

    import weakref
    obj = fresh_class()()
    probe.set_attr(obj, "y", Dropped())
    ref = weakref.ref(obj.y)
    probe.set_attr(obj, "y", None)
    assert ref() is None


# ---------------------------------------------------------------- calls

@pytest.mark.parametrize("change, expected", [
    (None, ("method", (1, 2))),
    (lambda obj, cls: setattr(obj, "method", lambda *a: ("own", a)), ("own", (1, 2))),
    (lambda obj, cls: setattr(cls, "method", lambda self, *a: ("replaced", a)),
     ("replaced", (1, 2))),
    (lambda obj, cls: setattr(cls, "method", staticmethod(lambda *a: ("static", a))),
     ("static", (1, 2))),
    (lambda obj, cls: vars(obj).update(method=lambda *a: ("in dict", a)), ("in dict", (1, 2))),
], ids=["method", "instance shadows", "class replaced", "staticmethod", "dict materialised"])
def test_calls_answer_as_the_method(probe, change, expected):
    cls = fresh_class()
    obj = cls()
    obj.x = 1
    for _ in range(2):
        assert probe.call_attr(obj, "method", 1, 2) == ("method", (1, 2))
    if change is not None:
        change(obj, cls)
    assert probe.call_attr(obj, "method", 1, 2) == expected


def test_calls_of_builtin_methods_and_missing_ones(probe):
    items = []
    probe.call_attr(items, "append", 1)
    probe.call_attr(items, "append", 2)
    assert items == [1, 2]
    with pytest.raises(AttributeError, match="'list' object has no attribute 'nothing'"):
        probe.call_attr(items, "nothing")


# ---------------------------------------------------------------- enum values

class Plain(enum.Enum):
    on = 1
    off = 0


def test_enum_value_of_a_member(probe):
    assert probe.enum_value(Plain.on) == 1
    assert probe.enum_value(Plain.off) == 0
    assert probe.enum_value(probe.Color.green) == 2


def test_enum_value_follows_the_member(probe):
    class Moving(enum.Enum):
        a = 1

    assert probe.enum_value(Moving.a) == 1
    Moving.a._value_ = 5
    assert probe.enum_value(Moving.a) == Moving.a.value == 5


def test_enum_value_of_an_enum_with_its_own_value(probe):
    class Own(enum.Enum):
        a = 1

        @enum.property
        def value(self):
            return "own"

    assert probe.enum_value(Own.a) == "own"


def test_enum_value_of_anything_else(probe):
    class NotEnum:
        value = "plain"

    assert probe.enum_value(NotEnum()) == "plain"
    with pytest.raises(AttributeError):
        probe.enum_value(object())


@pytest.mark.parametrize("patch", ["fget", "get", "code"])
def test_enum_value_after_the_enum_module_changed(probe, patch):
    prop = enum.Enum.__dict__["value"]
    assert probe.enum_value(Plain.on) == 1
    saved_fget, saved_get, saved_code = prop.fget, enum.property.__get__, prop.fget.__code__
    try:
        if patch == "fget":
            prop.fget = lambda self: "patched getter"
        elif patch == "get":
            enum.property.__get__ = lambda self, instance, owner=None: "patched get"
        else:
            prop.fget.__code__ = (lambda self: "patched code").__code__
        assert probe.enum_value(Plain.on) == Plain.on.value != 1
    finally:
        prop.fget, enum.property.__get__ = saved_fget, saved_get
        saved_fget.__code__ = saved_code
    assert probe.enum_value(Plain.on) == Plain.on.value == 1


def test_class_value_whose_class_becomes_a_descriptor(probe):
    class Value:
        pass

    cls = fresh_class()
    cls.shared = Value()
    obj = cls()
    obj.x = 1
    for _ in range(2):
        assert probe.get_attr(obj, "shared") is cls.shared
    Value.__get__ = lambda self, instance, owner: "through __get__"
    assert probe.get_attr(obj, "shared") == obj.shared == "through __get__"
