"""Declarations are checked when a module is compiled: a body that reads a
parameter its declaration lacks, or a `def` line Python would refuse, does
not compile; a line Python accepts is read as Python reads it."""

import pathlib
import shutil
import subprocess
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
COMPILER = shutil.which("c++") or "c++"

BODY = """
constexpr qx::Def f_def{%s};
py::object f(qx::Args<f_def> a) { return py::reinterpret_borrow<py::object>(a[%s]); }
"""


def compiles(tmp_path, code):
    source = tmp_path / "declaration.cpp"
    source.write_text('#include "qx/toolkit.hpp"\n' + code)
    result = subprocess.run(
        [COMPILER, "-std=c++20", "-fsyntax-only", f"-I{ROOT / 'common'}",
         f"-I{sysconfig.get_paths()['include']}", str(source)],
        capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def test_a_parameter_is_read_by_its_name(tmp_path):
    ok, errors = compiles(tmp_path, BODY % ('"def f(x, *rest, key=None)"', '"key"'))
    assert ok, errors


def test_a_name_that_is_not_a_parameter_does_not_compile(tmp_path):
    ok, errors = compiles(tmp_path, BODY % ('"def f(x)"', '"y"'))
    assert not ok
    assert "no parameter of that name" in errors


@pytest.mark.parametrize("line, complaint", [
    ("f(x)", "starts with 'def '"),
    ("def f(x=1, y)", "without a default follows one with a default"),
    ("def f(x, x)", "duplicate parameter name"),
    ("def f(*, *a)", "a second '*'"),
    ("def f(**kw, x)", "nothing may follow **kwargs"),
    ("def f(*a=1)", "take no default"),
    ("def f(x) junk", "only a return annotation"),
    ("def f(1x)", "not an identifier"),
])
def test_a_line_python_refuses_does_not_compile(tmp_path, line, complaint):
    ok, errors = compiles(tmp_path, BODY % (f'"{line}"', '"x"'))
    assert not ok
    assert complaint in errors


def test_defaults_and_annotations_keep_their_brackets_quotes_and_commas(tmp_path):
    line = r'''"def f(x: dict[str, int] = {'a': (1, 2)}, *, y=')', z: int = (1 == 2), **kw)"
               " -> list[int]"'''
    ok, errors = compiles(tmp_path, f"""
constexpr qx::Def d{{{line}}};
static_assert(d.name == "f" && d.count == 4 && !d.is_async);
static_assert(d.params[0].annotation == "dict[str, int]");
static_assert(d.params[0].value == "{{'a': (1, 2)}}");
static_assert(d.params[1].kind == qx::ParamKind::keyword_only && d.params[1].value == "')'");
static_assert(d.params[2].value == "(1 == 2)");
static_assert(d.params[3].kind == qx::ParamKind::var_keyword && d.params[3].name == "kw");
static_assert(d.returns == "list[int]");
constexpr qx::Def c{{"async def g()"}};
static_assert(c.is_async && c.count == 0);
""")
    assert ok, errors
