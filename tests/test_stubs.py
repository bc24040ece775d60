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
    module (for annotations kept as text) and the class that owns the entry."""

    def __init__(self, namespace, module, owner=None):
        self.namespace, self.module, self.owner = namespace, module, owner

    def within(self, owner):
        return Context(self.namespace, self.module, owner)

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
    context = Context(stub_namespace(name), module)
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


def stub_functions(tree):
    """Every function of a stub, with the class it stands in (None at module level)."""
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            yield None, node
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    yield node, member


def untyped_parts(cls, node):
    """The parameters (but self or cls) and the return a stub function leaves untyped."""
    args = node.args
    parameters = [a for a in [*args.posonlyargs, *args.args, args.vararg, *args.kwonlyargs,
                              args.kwarg] if a is not None]
    if cls is not None and "staticmethod" not in decorators(node):
        first, *parameters = parameters
        assert first.arg == ("cls" if "classmethod" in decorators(node) else "self"), node.name
    missing = [a.arg for a in parameters if a.annotation is None]
    return missing + ["return"] * (node.returns is None)


@pytest.mark.parametrize("name", MODULES)
def test_every_function_of_the_stub_is_fully_typed(name):
    untyped = {f"{cls.name + '.' if cls else ''}{node.name} (line {node.lineno})": parts
               for cls, node in stub_functions(parse_stub(name))
               if (parts := untyped_parts(cls, node))}
    assert untyped == {}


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


TYPED_USE = pathlib.Path(__file__).with_name("typed_use.py")


def run_mypy(tmp_path, text, stubs=None):
    """mypy --strict on `text` as typed_use.py in an empty folder, so that it
    finds the installed package and stubs, not the sources; with `stubs`, that
    folder of stubs comes first. Its log names the file it read for each module."""
    (tmp_path / "mypy.ini").write_text("[mypy]\n", encoding="utf-8")
    (tmp_path / "typed_use.py").write_text(text, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    if stubs is not None:
        env["MYPYPATH"] = str(stubs)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "--strict", "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), "--verbose", "typed_use.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)


def files_read(result):
    """Module name to the file mypy read it from."""
    return {module: pathlib.Path(path)
            for path, module in re.findall(r"Parsing (\S+) \(([\w.]+)\)", result.stderr)}


def script_errors(result):
    return [line for line in result.stdout.splitlines() if line.startswith("typed_use.py:")]


def test_typed_use_of_the_whole_package_passes_mypy(tmp_path):
    result = run_mypy(tmp_path, TYPED_USE.read_text(encoding="utf-8"))
    assert result.returncode == 0, result.stdout
    read = files_read(result)
    assert {name: read[name] for name in MODULES} == {name: stub_path(name) for name in MODULES}


def runtime_function(module, cls, node):
    """The run-time function a stub function stands for."""
    if cls is None:
        return getattr(module, node.name)
    member = vars(getattr(module, cls.name))[node.name]
    if isinstance(member, property):
        return member.fset if decorators(node) == [f"{node.name}.setter"] else member.fget
    return getattr(member, "__func__", member)


def has_runtime_types(module, cls, node):
    """Whether the run-time function carries any annotation."""
    signature = inspect.signature(runtime_function(module, cls, node))
    return (signature.return_annotation is not inspect.Signature.empty
            or any(p.annotation is not p.empty for p in signature.parameters.values()))


def write_stubs(folder, keep):
    """The installed stubs into `folder`, for MYPYPATH, with each function passed
    through `keep(module, cls, node)`: the node to write, or None to leave it out."""
    for name in MODULES:
        module = importlib.import_module(name)
        source = stub_path(name).read_text(encoding="utf-8")
        tree = parse_stub(name)
        for owner in [tree, *(n for n in tree.body if isinstance(n, ast.ClassDef))]:
            cls = owner if isinstance(owner, ast.ClassDef) else None
            body = [keep(module, cls, n) if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))
                    else n for n in owner.body]
            owner.body = [n for n in body if n is not None] or [ast.Expr(ast.Constant(...))]
        path = folder / (name.replace(".", "/") + ".pyi")
        path.parent.mkdir(parents=True, exist_ok=True)
        # The inline mypy settings are comments, which the syntax tree drops.
        settings = "".join(line + "\n" for line in source.splitlines() if line.startswith("# mypy:"))
        path.write_text(settings + ast.unparse(tree) + "\n", encoding="utf-8")
    (folder / "qxpostgre" / "__init__.pyi").write_text("", encoding="utf-8")
    return {name: folder / (name.replace(".", "/") + ".pyi") for name in MODULES}


def is_public(name):
    return not name.startswith("_") or name in {"__init__", "__enter__", "__exit__"}


def test_the_typed_use_calls_every_public_function_and_method(tmp_path):
    # Against stubs without them, each public function and method that the
    # script uses is one that mypy then misses.
    stubs = write_stubs(tmp_path / "stubs",
                        lambda module, cls, node: None if is_public(node.name) else node)
    text = TYPED_USE.read_text(encoding="utf-8")
    result = run_mypy(tmp_path, text, tmp_path / "stubs")
    assert {name: files_read(result)[name] for name in MODULES} == stubs
    found = set()
    for error in script_errors(result):
        found.update(re.findall(r'"(?:Type\[)?(\w+)\]?" has no attribute "(\w+)"', error))
        found.update(re.findall(r'Module "([\w.]+)" has no attribute "(\w+)"', error))
        found.update((cls, "__init__") for cls in re.findall(
            r'(?:Too many arguments|Unexpected keyword argument "\w+") for "(\w+)"', error))
    expected = {(name if cls is None else cls.name, node.name)
                for name in MODULES for cls, node in stub_functions(parse_stub(name))
                if is_public(node.name)}
    assert expected - found == set(), result.stdout
    # A module's function is also called, not only imported.
    called = {node.func.id for node in ast.walk(ast.parse(text))
              if isinstance(node, ast.Call) and isinstance(node.func, ast.Name)}
    assert {f for owner, f in expected if owner in MODULES} <= called


def test_the_typed_use_fails_where_the_stubs_only_copy_the_runtime(tmp_path):
    """Stubs that copy only the run-time annotations leave each function the
    runtime does not annotate untyped, and mypy --strict refuses every call of
    one from the typed use."""
    def runtime_types_only(module, cls, node):
        if not has_runtime_types(module, cls, node):
            for argument in ast.walk(node.args):
                if isinstance(argument, ast.arg):
                    argument.annotation = None
            node.returns = None
        return node

    stubs = write_stubs(tmp_path / "stubs", runtime_types_only)
    result = run_mypy(tmp_path, TYPED_USE.read_text(encoding="utf-8"), tmp_path / "stubs")
    assert {name: files_read(result)[name] for name in MODULES} == stubs
    assert result.returncode == 1
    untyped_calls = {name for error in script_errors(result)
                     for name in re.findall(r'Call to untyped function "(\w+)"', error)}
    expected = {node.name for name in MODULES for cls, node in stub_functions(parse_stub(name))
                if not node.name.startswith("_")
                and not has_runtime_types(importlib.import_module(name), cls, node)}
    assert untyped_calls == expected
    assert {"clear", "stopAnyWay", "disconnect_server", "validate", "getEmailRegular"} <= expected


WRONG_USES = [
    ('qx_ThreadPool(max_workers="4")',
     'Argument "max_workers" to "qx_ThreadPool" has incompatible type "str"; expected "int"'),
    ("qx_postgresql().exists_table(1)",
     'Argument 1 to "exists_table" of "qx_postgresql" has incompatible type "int"; '
     'expected "str"'),
    ("remove_list_dunplicates((1, 1))",
     'Argument 1 to "remove_list_dunplicates" has incompatible type "Tuple[int, int]"'),
    ("qx_postgresql().connect_server(True)",
     'Argument 1 to "connect_server" of "qx_postgresql" has incompatible type "bool"'),
    ("get_center_screenGeometry(None)",
     'Argument 1 to "get_center_screenGeometry" has incompatible type "None"'),
    # A task's arguments are checked against its function.
    ('qx_ThreadPool().put(add, 1, "2")',
     'Argument 3 to "put" of "qx_ThreadPool" has incompatible type "str"; expected "int"'),
    ('qx_asyncThreadPool().put(twice, "x")',
     'Argument 2 to "put" of "qx_asyncThreadPool" has incompatible type "str"; expected "int"'),
    # The asyncio pool wants a function that gives an awaitable.
    ("qx_asyncThreadPool().put(add, 1, 2)",
     'Argument 1 to "put" of "qx_asyncThreadPool" has incompatible type "Callable[[int, int], int]"'),
    ("qx_asyncThreadPool().map(add, 1)",
     'Argument 1 to "map" of "qx_asyncThreadPool" has incompatible type "Callable[[int, int], int]"'),
    # What single_submit answers is what the coroutine gives.
    ('wrong: str = qx_asyncThreadPool.single_submit(twice, 1)',
     'Incompatible types in assignment (expression has type "int", variable has type "str")'),
    ('InputValidator.validate("a", b"a")',
     'Value of type variable "AnyStr" of "validate" of "InputValidator" cannot be'),
    ('setAntiScreenShot("w")',
     'Argument 1 to "setAntiScreenShot" has incompatible type "str"'),
    ('qx_postgresql().exec_language("SELECT 1", params=1)',
     'Argument "params" to "exec_language" of "qx_postgresql" has incompatible type "int"'),
    ("qx_ThreadPool().__enter__().connect_server()",
     '"qx_ThreadPool" has no attribute "connect_server"'),
]


def test_mypy_reports_each_wrong_use(tmp_path):
    text = TYPED_USE.read_text(encoding="utf-8")
    result = run_mypy(tmp_path, text + "".join(line + "\n" for line, _ in WRONG_USES))
    assert result.returncode == 1
    errors = script_errors(result)
    first = text.count("\n") + 1
    assert len(errors) == len(WRONG_USES), result.stdout
    for number, ((_, complaint), error) in enumerate(zip(WRONG_USES, errors), first):
        assert error.startswith(f"typed_use.py:{number}: error: {complaint}"), error
