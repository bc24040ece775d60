"""The installed type stubs agree with the modules: mypy's stubtest finds no
difference, every name a module or class defines stands in its stub with the
parameters and defaults it has at run time, every function of a stub is fully
typed in terms that agree with the annotations the runtime carries, and a type
checker reading the stubs passes typed code that uses the whole package while
reporting a wrong argument."""

import ast
import enum
import importlib
import importlib.util
import inspect
import os
import pathlib
import re
import subprocess
import sys
import types
import typing

import pytest

from module_layout import STANDARD_ATTRIBUTES

MODULES = ["qxthread", "qxasyncthread", "qxpyqt5", "qxregular", "qxcontainer", "qxencryption",
           "qxpostgre.qxpostgre", "qxpostgre.dbstates"]

# What every class or enum holds without its body naming it.
IMPLICIT_CLASS_NAMES = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__",
                        "__annotations__"}
IMPLICIT_ENUM_NAMES = {"_generate_next_value_", "_new_member_", "_use_args_", "_member_names_",
                       "_member_map_", "_value2member_map_", "_unhashable_values_",
                       "_member_type_", "_value_repr_", "__new__"}

# Where a stub takes the names it only types with.
TYPING_MODULES = {"typing", "types", "collections.abc"}


def stub_path(name):
    """The installed stub: beside the module in a package, else <name>-stubs."""
    origin = pathlib.Path(importlib.util.find_spec(name).origin)
    top, _, rest = name.partition(".")
    if rest:
        return origin.with_name(rest.rpartition(".")[2] + ".pyi")
    return origin.parent / f"{top}-stubs" / "__init__.pyi"


def parse_stub(name):
    return ast.parse(stub_path(name).read_text(encoding="utf-8"))


def is_type_variable(node):
    """`_T = TypeVar("_T")` and the like: a name the stub types with only."""
    return (isinstance(node, ast.Assign) and isinstance(node.value, ast.Call)
            and isinstance(node.value.func, ast.Name)
            and node.value.func.id in {"TypeVar", "ParamSpec"})


def defined_names(body, module=None):
    """Names a stub body binds: definitions, assignments and imports, less the
    helpers it types with (type variables, typing names the module lacks)."""
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            names.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.ClassDef):
            names[node.name] = [node]
        elif is_type_variable(node):
            assert all(target.id.startswith("_") for target in node.targets), ast.unparse(node)
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                names[target.id] = [node]
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = [node]
        elif isinstance(node, ast.Import):
            for alias in node.names:
                names[alias.asname or alias.name.partition(".")[0]] = [node]
        elif isinstance(node, ast.ImportFrom):
            for alias in node.names:
                bound = alias.asname or alias.name
                if alias.name == "*":
                    package = module.__name__.rpartition(".")[0]
                    source = importlib.import_module("." * node.level + node.module, package)
                    names.update({n: [node] for n in source.__all__})
                elif not (node.module in TYPING_MODULES and not hasattr(module, bound)):
                    names[bound] = [node]
    return names


def stub_namespace(name):
    """The module's run-time namespace with the stub's imports and type
    variables on top: what the stub's annotations are evaluated in."""
    module = importlib.import_module(name)
    namespace = dict(vars(module))
    helpers = [node for node in parse_stub(name).body
               if isinstance(node, (ast.Import, ast.ImportFrom)) or is_type_variable(node)]
    exec(compile(ast.Module(helpers, []), str(stub_path(name)), "exec"), namespace)
    return namespace


def evaluated(node, namespace):
    return eval(compile(ast.Expression(node), "<stub>", "eval"), namespace)


UNIONS = (types.UnionType, typing.Union)


def agrees(stub, runtime, owner):
    """Whether the stub's type is the run-time annotation, filling in only what
    that leaves open: the arguments of a bare generic (`list`, `Callable`),
    the built-in `any` as `Any` or a free type variable, and the class that
    defines the member as `Self`. Both sides are the evaluated objects."""
    if runtime is any:
        return stub is typing.Any or (isinstance(stub, typing.TypeVar)
                                      and not stub.__constraints__ and stub.__bound__ is None)
    if stub is typing.Self:
        return owner is not None and runtime is owner
    stub, runtime = (type(None) if t is None else t for t in (stub, runtime))
    if typing.get_origin(runtime) in UNIONS:
        if typing.get_origin(stub) not in UNIONS:
            return False
        stub_members, runtime_members = typing.get_args(stub), typing.get_args(runtime)
        return (len(stub_members) == len(runtime_members)
                and all(any(agrees(s, r, owner) for s in stub_members) for r in runtime_members)
                and all(any(agrees(s, r, owner) for r in runtime_members) for s in stub_members))
    if isinstance(runtime, list):  # the parameter types of a Callable
        return (isinstance(stub, list) and len(stub) == len(runtime)
                and all(agrees(s, r, owner) for s, r in zip(stub, runtime)))
    if (typing.get_origin(stub) or stub) is not (typing.get_origin(runtime) or runtime):
        return False
    runtime_args = typing.get_args(runtime)
    if not runtime_args:
        return True
    stub_args = typing.get_args(stub)
    return (len(stub_args) == len(runtime_args)
            and all(agrees(s, r, owner) for s, r in zip(stub_args, runtime_args)))


class Context:
    """What a stub entry is compared in: the stub's namespace, the run-time
    module (for annotations kept as text) and the class that owns it."""

    def __init__(self, name, owner=None):
        self.namespace = stub_namespace(name)
        self.module = importlib.import_module(name)
        self.owner = owner

    def within(self, owner):
        context = object.__new__(Context)
        context.namespace, context.module, context.owner = self.namespace, self.module, owner
        return context

    def assert_agrees(self, node, runtime, where):
        """A stub annotation node against a run-time annotation, when there is one."""
        if runtime is inspect.Parameter.empty:
            return
        if isinstance(runtime, str):  # a forward reference, kept as text at run time
            runtime = eval(runtime, vars(self.module))
        assert node is not None, where
        stub = evaluated(node, self.namespace)
        assert agrees(stub, runtime, self.owner), f"{where}: {ast.unparse(node)} against {runtime!r}"


def runtime_default(value):
    if value is inspect.Parameter.empty:
        return None
    if isinstance(value, enum.Enum):
        return f"{type(value).__name__}.{value.name}"
    return repr(value)


def stub_arguments(node):
    """(name, kind, default text, annotation node) for each parameter."""
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    rows = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d, a.annotation)
            for a, d in zip(positional, defaults)]
    if args.vararg:
        rows.append((args.vararg.arg, inspect.Parameter.VAR_POSITIONAL, None,
                     args.vararg.annotation))
    rows += [(a.arg, inspect.Parameter.KEYWORD_ONLY, d, a.annotation)
             for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        rows.append((args.kwarg.arg, inspect.Parameter.VAR_KEYWORD, None, args.kwarg.annotation))
    return [(n, k, None if d is None else ast.unparse(d), a) for n, k, d, a in rows]


def assert_function_matches(node, function, context, where):
    signature = inspect.signature(function)
    stub = stub_arguments(node)
    assert ([(p.name, p.kind, runtime_default(p.default)) for p in signature.parameters.values()]
            == [row[:3] for row in stub]), where
    for parameter, (_, _, _, annotation) in zip(signature.parameters.values(), stub):
        context.assert_agrees(annotation, parameter.annotation, f"{where}({parameter.name})")
    context.assert_agrees(node.returns, signature.return_annotation, f"{where} return")
    assert inspect.iscoroutinefunction(function) == isinstance(node, ast.AsyncFunctionDef), where


def decorators(node):
    return [ast.unparse(d) for d in node.decorator_list]


def assert_member_matches(nodes, member, context, where):
    """A class member against its stub entries (a property's getter and setter)."""
    if isinstance(member, property):
        getter, *setter = nodes
        assert decorators(getter) == ["property"], where
        assert_function_matches(getter, member.fget, context, where)
        assert len(setter) == (member.fset is not None), where
        if setter:
            assert decorators(setter[0]) == [f"{getter.name}.setter"], where
            assert_function_matches(setter[0], member.fset, context, where)
        return
    (node,) = nodes
    if isinstance(member, (classmethod, staticmethod)):
        assert decorators(node) == [type(member).__name__], where
        assert_function_matches(node, member.__func__, context, where)
    elif inspect.isfunction(member) or callable(member) and hasattr(member, "__code__"):
        assert decorators(node) == [], where
        assert_function_matches(node, member, context, where)
    elif isinstance(node, ast.Assign):
        assert ast.literal_eval(node.value) == member, where
    else:
        assert isinstance(node, ast.AnnAssign), where
        if node.value is not None:
            assert ast.literal_eval(node.value) == member, where


def assert_annotations_agree(cls, names, context, where):
    """The class's run-time annotations against the stub's declarations."""
    for name, annotation in vars(cls).get("__annotations__", {}).items():
        (entry,) = names[name]
        assert isinstance(entry, ast.AnnAssign), f"{where}.{name}"
        context.assert_agrees(entry.annotation, annotation, f"{where}.{name}")


def assert_class_matches(node, cls, context, where):
    names = defined_names(node.body)
    context = context.within(cls)
    if issubclass(cls, enum.Enum):
        own = [n for n in vars(cls) if n not in IMPLICIT_CLASS_NAMES | IMPLICIT_ENUM_NAMES]
        assert own == list(names), where
        for member in cls:
            (entry,) = names[member.name]
            assert ast.literal_eval(entry.value) == member.value, f"{where}.{member.name}"
        assert ({n for n, e in names.items() if isinstance(e[0], ast.AnnAssign)}
                == set(vars(cls).get("__annotations__", {}))), where
        assert_annotations_agree(cls, names, context, where)
        return
    own = [n for n in vars(cls) if n not in IMPLICIT_CLASS_NAMES]
    # The stub also declares the instance attributes: annotations without a value.
    declared_only = [n for n, e in names.items()
                     if isinstance(e[0], ast.AnnAssign) and e[0].value is None and n not in own]
    assert own == [n for n in names if n not in declared_only], where
    for name in own:
        assert_member_matches(names[name], vars(cls)[name], context, f"{where}.{name}")
    assert_annotations_agree(cls, names, context, where)


@pytest.mark.parametrize("name", MODULES)
def test_every_name_stands_in_the_stub_as_at_run_time(name):
    module = importlib.import_module(name)
    stub = defined_names(parse_stub(name).body, module)
    context = Context(name)
    own = [n for n in vars(module) if n not in STANDARD_ATTRIBUTES]
    assert sorted(own) == sorted(stub)
    for attribute in own:
        value = getattr(module, attribute)
        nodes = stub[attribute]
        where = f"{name}.{attribute}"
        if attribute == "__all__":
            assert ast.literal_eval(nodes[0].value) == value, where
        elif isinstance(nodes[0], (ast.Import, ast.ImportFrom)):
            assert inspect.ismodule(value) or value.__module__ != name, where
        elif isinstance(nodes[0], ast.ClassDef):
            assert_class_matches(nodes[0], value, context, where)
        else:
            assert_member_matches(nodes, value, context, where)


def test_stubtest_finds_no_difference(tmp_path):
    # From an empty folder, so that nothing but the installed package is found.
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest",
         "qxthread", "qxasyncthread", "qxpyqt5", "qxregular", "qxcontainer", "qxencryption",
         "qxpostgre"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    # The package's two submodules are checked too.
    assert "Success: no issues found in 9 modules" in result.stdout, result.stdout


TYPED_SCRIPT = '''\
from qxasyncthread import qx_asyncThreadPool, qx_asythread_status
from qxcontainer import remove_list_dunplicates
from qxpostgre.dbstates import Commit_Status
from qxpostgre.qxpostgre import qx_postgresql
from qxpyqt5 import get_center_screenGeometry
from qxthread import qx_ThreadPool

pool = qx_ThreadPool(max_workers=4, daemon=True)
results: list[int] = pool.startAndWait()
status: qx_asythread_status = qx_asyncThreadPool(None).getStatus
db = qx_postgresql(host="127.0.0.1", port=5432, user="u", password=None)
db.connect_server(Commit_Status.manual_commit)
found: bool = db.exists_table("t", schema="s")
remove_list_dunplicates([1, 1])
'''


def run_mypy(tmp_path, text):
    script = tmp_path / "typed.py"
    script.write_text(text, encoding="utf-8")
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
         str(tmp_path / "cache"), script.name],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)


def test_a_correctly_typed_script_passes_mypy(tmp_path):
    result = run_mypy(tmp_path, TYPED_SCRIPT)
    assert result.returncode == 0, result.stdout + result.stderr


WRONG_CALLS = [
    ('qx_ThreadPool(max_workers="4")',
     'Argument "max_workers" to "qx_ThreadPool" has incompatible type "str"; expected "int"'),
    ("db.exists_table(1)",
     'Argument 1 to "exists_table" of "qx_postgresql" has incompatible type "int"; '
     'expected "str"'),
    ("remove_list_dunplicates((1, 1))",
     'Argument 1 to "remove_list_dunplicates" has incompatible type "Tuple[int, int]"'),
    ("db.connect_server(True)",
     'Argument 1 to "connect_server" of "qx_postgresql" has incompatible type "bool"'),
    ("get_center_screenGeometry(None)",
     'Argument 1 to "get_center_screenGeometry" has incompatible type "None"'),
]


def test_mypy_reports_each_wrong_argument_type(tmp_path):
    result = run_mypy(tmp_path, TYPED_SCRIPT + "".join(line + "\n" for line, _ in WRONG_CALLS))
    assert result.returncode == 1
    errors = [line for line in result.stdout.splitlines() if ": error: " in line]
    first = TYPED_SCRIPT.count("\n") + 1
    assert len(errors) == len(WRONG_CALLS), result.stdout
    for number, ((_, complaint), error) in enumerate(zip(WRONG_CALLS, errors), first):
        assert error.startswith(f"typed.py:{number}: error: {complaint}"), error
