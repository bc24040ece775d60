"""Python code that runs in the middle of a cached attribute access or of
argument binding: a key whose hash equals the name's, met during a dict
search, runs its __eq__, which changes the class, the instance's __dict__,
the defaults, or reads other classes through the same caches. Each case runs
once natively and once in plain Python, on fresh objects, and both must end
alike: what was read, called or bound, and what the __eq__ saw."""

import pytest

from colliders import Collider, fresh_value


def make_world():
    class Owner:
        label = fresh_value("class label")

        def method(self, *args):
            return ("old method", args)

    class OtherA:
        label = fresh_value("A label")

        def method(self, *args):
            return ("A method", args)

    class OtherB:
        label = fresh_value("B label")

        def method(self, *args):
            return ("B method", args)

    return Owner, OtherA, OtherB


# What the key's __eq__ does: (owner, its class, the two other classes,
# the access under test made on another object).
def replace_class_attributes(obj, cls, others, touch):
    cls.method = lambda self, *args: ("new method", args)
    cls.label = fresh_value("new label")


def replace_instance_dict(obj, cls, others, touch):
    obj.__dict__ = {"label": fresh_value("new own label"),
                    "method": lambda *args: ("new own method", args)}


def read_other_classes(obj, cls, others, touch):
    for other in others:
        touch(other())


def all_at_once(obj, cls, others, touch):
    read_other_classes(obj, cls, others, touch)
    replace_class_attributes(obj, cls, others, touch)
    replace_instance_dict(obj, cls, others, touch)
    read_other_classes(obj, cls, others, touch)


ACTIONS = [replace_class_attributes, replace_instance_dict, read_other_classes, all_at_once]


def outcome(fn):
    try:
        return ("value", fn())
    except Exception as e:  # the same error on both sides is a match
        return ("error", type(e).__name__, str(e))


def hostile_run(action, name, use):
    """One fresh world: the classes' caches warmed up through `use`, then the
    owner's __dict__ given a colliding key, then `use` once more."""
    Owner, OtherA, OtherB = make_world()
    obj = Owner()
    obj.own = "own value"
    for other in (OtherA, OtherB):
        use(other(), name)
    use(obj, name)
    collider = Collider(name, lambda: action(obj, Owner, (OtherA, OtherB),
                                             lambda other: use(other, name)))
    vars(obj)[collider] = "collider"
    collider.armed = True
    result = outcome(lambda: use(obj, name))
    return result, collider.armed, sorted(k for k in vars(obj) if isinstance(k, str))


@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("name", ["label", "method"])
def test_read_with_colliding_key_answers_as_getattr(probe, action, name):
    def native(obj, n):
        value = probe.get_attr(obj, n)
        return value() if callable(value) else value

    def python(obj, n):
        value = getattr(obj, n)
        return value() if callable(value) else value

    assert hostile_run(action, name, native) == hostile_run(action, name, python)


@pytest.mark.parametrize("action", ACTIONS)
def test_call_with_colliding_key_answers_as_the_method(probe, action):
    assert hostile_run(action, "method", lambda o, n: probe.call_attr(o, n, 1)) == \
        hostile_run(action, "method", lambda o, n: getattr(o, n)(1))


@pytest.mark.parametrize("action", ACTIONS)
def test_write_with_colliding_key_answers_as_setattr(probe, action):
    def native(obj, n):
        probe.set_attr(obj, n, "written")
        return vars(obj).get(n), type(obj).label

    def python(obj, n):
        setattr(obj, n, "written")
        return vars(obj).get(n), type(obj).label

    assert hostile_run(action, "label", native) == hostile_run(action, "label", python)


# ---- binding: the defaults changed while binding runs


def everything(a: int, b: str | None = 2, *args, c, d=4, **kw) -> list[any]:
    return (a, b, args, c, d, kw)


@pytest.fixture
def restored(probe):
    """probe.everything's defaults as they were, after the test."""
    f = probe.everything
    saved = f.__defaults__, f.__kwdefaults__
    yield
    f.__defaults__, f.__kwdefaults__ = saved


def replace_defaults(f):
    f.__defaults__ = (fresh_value("new b"),)


def replace_kwdefault_value(f):
    f.__kwdefaults__["c"] = fresh_value("new c")


def replace_both(f):
    replace_defaults(f)
    replace_kwdefault_value(f)


class Keyword(str):
    """A keyword argument's name whose comparisons run `action` once."""

    action = None

    def __eq__(self, other):
        if self.action is not None:
            action, self.action = self.action, None
            action()
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def bind_run(f, action, via_keyword):
    f.__defaults__ = (fresh_value("old b"),)
    kwdefaults = {"c": fresh_value("old c")}
    if not via_keyword:
        collider = Collider("d", lambda: action(f))
        kwdefaults[collider] = 0
    kwdefaults["d"] = fresh_value("old d")
    f.__kwdefaults__ = kwdefaults
    if via_keyword:
        collider = Keyword("z")
        collider.action = lambda: action(f)
        kwargs = {collider: "z value"}
    else:
        collider.armed = True
        kwargs = {"z": "z value"}
    result = outcome(lambda: f(1, **kwargs))
    return result, f.__defaults__, f.__kwdefaults__.get("c")


@pytest.mark.parametrize("via_keyword", [False, True], ids=["kwdefaults", "keyword"])
@pytest.mark.parametrize("action", [replace_defaults, replace_kwdefault_value, replace_both])
def test_binding_while_defaults_change_binds_as_a_def(probe, restored, action, via_keyword):
    assert bind_run(probe.everything, action, via_keyword) == \
        bind_run(everything, action, via_keyword)
