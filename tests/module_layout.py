"""What every module of the package holds before its own names."""

STANDARD_ATTRIBUTES = ["__name__", "__doc__", "__package__", "__loader__", "__spec__",
                       "__file__", "__cached__", "__builtins__"]


def assert_namespace(module, own_names):
    """The standard attributes, then the module's own names in order."""
    import builtins
    assert list(vars(module)) == STANDARD_ATTRIBUTES + own_names
    assert module.__doc__ is None
    assert module.__cached__ is None
    assert module.__builtins__ is vars(builtins)
    assert module.__spec__.name == module.__name__
    assert module.__file__ == module.__spec__.origin
