"""The installed type stubs agree with the modules: mypy's stubtest finds no
difference, every name a module or class defines stands in its stub with the
parameters, defaults and annotations it carries at run time, and a type
checker reading the stubs reports a wrong argument."""

import ast
import enum
import importlib
import importlib.util
import inspect
import pathlib
import re
import subprocess
import sys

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


def stub_path(name):
    """The installed stub: beside the module in a package, else <name>-stubs."""
    origin = pathlib.Path(importlib.util.find_spec(name).origin)
    top, _, rest = name.partition(".")
    if rest:
        return origin.with_name(rest.rpartition(".")[2] + ".pyi")
    return origin.parent / f"{top}-stubs" / "__init__.pyi"


def parse_stub(name):
    return ast.parse(stub_path(name).read_text(encoding="utf-8"))


def defined_names(body, module_name):
    """Names a stub body binds: definitions, assignments and imports."""
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            names.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.ClassDef):
            names[node.name] = [node]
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
                if alias.name == "*":
                    package = module_name.rpartition(".")[0]
                    source = importlib.import_module("." * node.level + node.module, package)
                    names.update({n: [node] for n in source.__all__})
                elif not (node.module == "typing" and alias.name == "Any"):
                    # (Any stands in for the runtime's `any`: no name of the module.)
                    names[alias.asname or alias.name] = [node]
    return names


def runtime_annotation(annotation):
    if annotation is inspect.Parameter.empty:
        return None
    if annotation is any:
        return "Any"
    return normalised(inspect.formatannotation(annotation))


def normalised(text):
    """Annotation text without quotes and module qualifiers; the built-in
    `any` that the runtime carries reads `Any` in a stub."""
    text = text.replace("'", "").replace('"', "")
    text = re.sub(r"\b(?:[A-Za-z_]\w*\.)+(?=[A-Za-z_])", "", text)
    return re.sub(r"\bany\b", "Any", text)


def stub_annotation(node):
    return None if node is None else normalised(ast.unparse(node))


def runtime_default(value):
    if value is inspect.Parameter.empty:
        return None
    if isinstance(value, enum.Enum):
        return f"{type(value).__name__}.{value.name}"
    return repr(value)


def stub_parameters(node):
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
    return [(n, k, None if d is None else ast.unparse(d), stub_annotation(a))
            for n, k, d, a in rows]


def runtime_parameters(function):
    return [(p.name, p.kind, runtime_default(p.default), runtime_annotation(p.annotation))
            for p in inspect.signature(function).parameters.values()]


def assert_function_matches(node, function, where):
    assert runtime_parameters(function) == stub_parameters(node), where
    assert (runtime_annotation(inspect.signature(function).return_annotation)
            == stub_annotation(node.returns)), where
    assert inspect.iscoroutinefunction(function) == isinstance(node, ast.AsyncFunctionDef), where


def decorators(node):
    return [ast.unparse(d) for d in node.decorator_list]


def assert_member_matches(nodes, member, where):
    """A class member against its stub entries (a property's getter and setter)."""
    if isinstance(member, property):
        getter, *setter = nodes
        assert decorators(getter) == ["property"], where
        assert_function_matches(getter, member.fget, where)
        assert len(setter) == (member.fset is not None), where
        if setter:
            assert decorators(setter[0]) == [f"{getter.name}.setter"], where
            assert_function_matches(setter[0], member.fset, where)
        return
    (node,) = nodes
    if isinstance(member, (classmethod, staticmethod)):
        assert decorators(node) == [type(member).__name__], where
        assert_function_matches(node, member.__func__, where)
    elif inspect.isfunction(member) or callable(member) and hasattr(member, "__code__"):
        assert decorators(node) == [], where
        assert_function_matches(node, member, where)
    elif isinstance(node, ast.Assign):
        assert ast.literal_eval(node.value) == member, where
    else:
        assert isinstance(node, ast.AnnAssign), where
        if node.value is not None:
            assert ast.literal_eval(node.value) == member, where


def assert_class_matches(node, cls, where):
    names = defined_names(node.body, "")
    if issubclass(cls, enum.Enum):
        own = [n for n in vars(cls) if n not in IMPLICIT_CLASS_NAMES | IMPLICIT_ENUM_NAMES]
        assert own == list(names), where
        for member in cls:
            (entry,) = names[member.name]
            assert ast.literal_eval(entry.value) == member.value, f"{where}.{member.name}"
        assert runtime_annotation_map(cls) == {
            n: stub_annotation(e[0].annotation) for n, e in names.items()
            if isinstance(e[0], ast.AnnAssign)}, where
        return
    own = [n for n in vars(cls) if n not in IMPLICIT_CLASS_NAMES]
    # The stub also declares the instance attributes: annotations without a value.
    declared_only = [n for n, e in names.items()
                     if isinstance(e[0], ast.AnnAssign) and e[0].value is None and n not in own]
    assert own == [n for n in names if n not in declared_only], where
    for name in own:
        assert_member_matches(names[name], vars(cls)[name], f"{where}.{name}")
    for name, annotation in runtime_annotation_map(cls).items():
        assert annotation == stub_annotation(names[name][0].annotation), f"{where}.{name}"


def runtime_annotation_map(cls):
    return {n: runtime_annotation(a) for n, a in vars(cls).get("__annotations__", {}).items()}


@pytest.mark.parametrize("name", MODULES)
def test_every_name_stands_in_the_stub_as_at_run_time(name):
    module = importlib.import_module(name)
    stub = defined_names(parse_stub(name).body, name)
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
            assert_class_matches(nodes[0], value, where)
        else:
            assert_member_matches(nodes, value, where)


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
