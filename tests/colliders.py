"""Dict keys that run Python code in the middle of a native dict search."""


class Collider:
    """A key that compares unequal to everything, hashing as `name` does; the
    first comparison after it is armed runs `action`."""

    def __init__(self, name, action):
        self.hash = hash(name)
        self.action = action
        self.armed = False

    def __hash__(self):
        return self.hash

    def __eq__(self, other):
        if self.armed:
            self.armed = False
            self.action()
        return False


def fresh_value(text):
    """A value only its owner holds, so that replacing it frees it."""
    return [text]
