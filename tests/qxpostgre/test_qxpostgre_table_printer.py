"""print_as_table: bordered text tables on standard output."""

import builtins
import copy
import os
import random

import pytest

from qxpostgre.qxpostgre import qx_postgresql

print_as_table = qx_postgresql.print_as_table


def printed(capsys, data, headers=None):
    assert print_as_table(data, headers) is None
    return capsys.readouterr().out


def printed_until_error(capsys, error, data, headers=None):
    with pytest.raises(error) as caught:
        print_as_table(data, headers)
    return capsys.readouterr().out, str(caught.value)


class Text:
    """A cell whose str() and format() differ, to tell the two apart."""

    def __str__(self):
        return "str"

    def __format__(self, spec):
        return f"format[{spec}]"


@pytest.mark.parametrize("data, headers, expected", [
    pytest.param([("张三", 30), ("Bob", None)], ["name", "age"],
                 "+------+------+\n"
                 "| name | age  |\n"
                 "+------+------+\n"
                 "| 张三 | 30   |\n"
                 "| Bob  | None |\n"
                 "+------+------+\n", id="headers-and-cjk"),
    pytest.param([({"a": 1, "b": 2}, [1, 2])], None,
                 "+------+------+\n"
                 "| a: 1 | 1, 2 |\n"
                 "| b: 2 |      |\n"
                 "+------+------+\n", id="dict-and-list-cells"),
    pytest.param(["x", "yy"], None,
                 "+----+\n| x  |\n| yy |\n+----+\n", id="strings-as-one-column"),
    pytest.param([{"k": 1}, {"m": "v", "n": None}], None,
                 "+---------+\n| k: 1    |\n| m: v    |\n| n: None |\n+---------+\n",
                 id="dicts-as-one-column"),
    pytest.param([[""]], None, "+--+\n|  |\n+--+\n", id="empty-cell-width-0"),
    pytest.param([["x"]], [], "+---+\n| x |\n+---+\n", id="empty-headers-are-none"),
    pytest.param([["a", "b\nc\nd", "e\nf"]], None,
                 "+---+---+---+\n"
                 "| a | b | e |\n"
                 "|   | c | f |\n"
                 "|   | d |   |\n"
                 "+---+---+---+\n", id="tallest-cell-sets-height"),
    pytest.param([["a\r\nb"]], None, "+----+\n| a\r |\n| b  |\n+----+\n",
                 id="split-at-line-feed-only"),
    pytest.param([["x"]], ["a\nbb"], "+----+\n| a\nbb |\n+----+\n| x  |\n+----+\n",
                 id="heading-measured-by-lines-printed-whole"),
    pytest.param([[[[1, 2], {"a": 1}, None], ("t",), {}]], None,
                 "+------------------------+---+--+\n"
                 "| [1, 2], {'a': 1}, None | t |  |\n"
                 "+------------------------+---+--+\n", id="nested-values-not-expanded"),
    pytest.param([[{Text(): Text()}, [Text()], Text()]], None,
                 "+--------------------+-----+-----+\n"
                 "| format[]: format[] | str | str |\n"
                 "+--------------------+-----+-----+\n", id="dict-items-formatted-others-str"),
    pytest.param("ab", None, "+---+\n| a |\n| b |\n+---+\n", id="shape-from-first-element"),
    pytest.param([(1, 2), [3, 4], "56"], None,
                 "+---+---+\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n+---+---+\n",
                 id="later-rows-just-iterated"),
])
def test_tables(capsys, data, headers, expected):
    assert printed(capsys, data, headers) == expected


@pytest.mark.parametrize("data", [[], (), None])
@pytest.mark.parametrize("headers", [None, ["a", "b"]])
def test_no_data(capsys, data, headers):
    assert printed(capsys, data, headers) == "No data to display\n"


@pytest.mark.parametrize("char, width", [
    ("\u4e00", 2), ("\u9fff", 2), ("中", 2),
    ("\u4dff", 1), ("\ua000", 1), ("\u3000", 1), ("Ａ", 1), ("あ", 1), ("한", 1),
    ("\t", 1), ("e\u0301", 2), ("\U00020000", 1), ("é", 1),
])
def test_display_width(capsys, char, width):
    out = printed(capsys, [[char]]).splitlines()
    assert out[0] == "+" + "-" * (width + 2) + "+"
    assert out[1] == f"| {char} |"


def test_lines_are_ordinary_strings(monkeypatch):
    # An ASCII line of a wide cell, next to latin-1 and astral cells: every
    # printed str must compare and hash like the same text typed in.
    lines = []
    monkeypatch.setattr(builtins, "print", lines.append)
    print_as_table([["中\nab", "é\nx", "\U0001F600\ny"]])
    expected = ["+----+---+---+", "| 中 | é | \U0001F600 |", "| ab | x | y |", "+----+---+---+"]
    assert lines == expected
    assert [hash(ln) for ln in lines] == [hash(ln) for ln in expected]
    assert {ln: 1 for ln in lines}.keys() == set(expected)
    assert [ln.isascii() for ln in lines] == [True, False, True, True]


def test_one_print_call_per_line(monkeypatch):
    calls = []
    monkeypatch.setattr(builtins, "print", lambda *args, **kwargs: calls.append((args, kwargs)))
    print_as_table([("张三", 30)], ["name", "age"])
    assert calls == [((line,), {}) for line in
                     ["+------+-----+", "| name | age |", "+------+-----+", "| 张三 | 30  |",
                      "+------+-----+"]]
    calls.clear()
    print_as_table([])
    assert calls == [(("No data to display",), {})]


def test_through_an_instance_and_data_untouched(capsys):
    data = [({"a": [1]}, ["x"]), ("y", None)]
    before = copy.deepcopy(data)
    obj = qx_postgresql("h", 1, "u", "p")
    obj.print_as_table(data, headers=["c1", "c2"])
    via_object = capsys.readouterr().out
    qx_postgresql.print_as_table(data, ["c1", "c2"])
    assert capsys.readouterr().out == via_object
    assert data == before


@pytest.mark.parametrize("data, headers, error, message, already", [
    pytest.param([[1, 2], [3, 4, 5]], None, IndexError, "list index out of range", "",
                 id="surplus-cell-before-printing"),
    pytest.param([[1, 2], [3]], ["a", "b"], IndexError, "list index out of range",
                 "+---+---+\n| a | b |\n+---+---+\n| 1 | 2 |\n", id="missing-cell-mid-table"),
    pytest.param([[1]], ["a", "b"], IndexError, "list index out of range",
                 "+---+---+\n| a | b |\n+---+---+\n", id="headings-outnumber-cells"),
    pytest.param([[1], []], ["a"], ValueError, "max() arg is an empty sequence",
                 "+---+\n| a |\n+---+\n| 1 |\n", id="empty-row"),
    pytest.param([[]], None, ValueError, "max() arg is an empty sequence", "++\n",
                 id="empty-first-row-no-columns"),
    pytest.param([[1], 5], None, TypeError, "'int' object is not iterable", "",
                 id="later-row-not-iterable"),
])
def test_errors_leave_printed_lines(capsys, data, headers, error, message, already):
    out, text = printed_until_error(capsys, error, data, headers)
    assert (out, text) == (already, message)


def test_conversion_error_before_anything_printed(capsys):
    class Broken:
        def __str__(self):
            raise RuntimeError("no text")

    for data in ([["ok"], [Broken()]], [[{"k": Broken()}]], [[[Broken()]]]):
        out, text = printed_until_error(capsys, RuntimeError, data, ["h"])
        assert (out, text) == ("", "no text")


# Under an address-space limit a little above what the interpreter holds, a
# long first row followed by short ones must still meet its IndexError, and
# the limit must be one that bites.
UNDER_A_MEMORY_LIMIT = """
    import os, resource, sys
    from qxpostgre.qxpostgre import qx_postgresql

    def mapped():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    data = [tuple(range(100_000))] + [(0,)] * 300
    limit = mapped() + 200 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    sys.stdout = open(os.devnull, "w")
    for attempt in (lambda: qx_postgresql.print_as_table(data), lambda: bytearray(400 * 2**20)):
        try:
            attempt()
        except BaseException as error:
            print(type(error).__name__, error, file=sys.stderr)
"""


def test_memory_follows_what_is_read(run_python):
    asan = os.environ.get("ASAN_OPTIONS")
    done = run_python(UNDER_A_MEMORY_LIMIT,
                      ASAN_OPTIONS=asan and asan + ":allocator_may_return_null=1")
    assert (done.returncode, done.stderr) == (0, "IndexError list index out of range\n"
                                                 "MemoryError \n")


def test_lone_surrogates_pass_through(monkeypatch):
    lines = []
    monkeypatch.setattr(builtins, "print", lines.append)
    print_as_table([["\ud800x"]], ["\udfff"])
    assert lines == ["+----+", "| \udfff  |", "+----+", "| \ud800x |", "+----+"]


def test_many_rows_keep_one_width(capsys):
    rows = [(i, "张" * (i % 3), None, {"k": i}) for i in range(2000)]
    lines = printed(capsys, rows, ["n", "名字", "x", "d"]).splitlines()
    assert len(lines) == 2000 + 4
    assert len({sum(2 if "\u4e00" <= c <= "\u9fff" else 1 for c in ln) for ln in lines}) == 1


@pytest.mark.leak
def test_no_leak(assert_no_leak):
    import io
    import contextlib

    sink = io.StringIO()
    rows = [("张三", 30, None, {"a": 1, "b": [2]}, [1, "x"]), ("Bob", 1.5, "m\nn", {}, ())]

    def table():
        sink.seek(0)
        sink.truncate()
        with contextlib.redirect_stdout(sink):
            print_as_table(rows, ["a", "b", "c", "d", "e"])
            print_as_table(["x", {"k": "v"}])
            print_as_table([])
            try:
                print_as_table([[1], [1, 2]])
            except IndexError:
                pass

    assert_no_leak(table)


# ---------------------------------------------------------------- against Python

def _width(text):
    return sum(2 if "\u4e00" <= ch <= "\u9fff" else 1 for ch in text)


def _pad(text, width):
    return text if _width(text) >= width else text + " " * (width - _width(text))


def python_print_as_table(data, headers=None):
    """The printer's algorithm, step by step, in plain Python."""
    if not data:
        print("No data to display")
        return
    if not isinstance(data[0], (list, tuple)):
        data = [[item] for item in data]
    rows = []
    for row in data:
        cells = []
        for cell in row:
            if isinstance(cell, dict):
                cells.append("\n".join(f"{k}: {v}" for k, v in cell.items()))
            elif isinstance(cell, (list, tuple)):
                cells.append(", ".join(str(x) for x in cell))
            else:
                cells.append(str(cell))
        rows.append(cells)
    measured = [headers] + rows if headers else rows
    widths = [0] * len(measured[0])
    for row in measured:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], max(_width(line) for line in str(cell).split("\n")))
    border = "+" + "+".join("-" * (w + 2) for w in widths) + "+"
    print(border)
    if headers:
        print("|" + "".join(f" {_pad(str(h), widths[i])} |" for i, h in enumerate(headers)))
        print(border)
    for row in rows:
        height = max(len(cell.split("\n")) for cell in row)
        lines = [cell.split("\n") + [""] * (height - len(cell.split("\n"))) for cell in row]
        for n in range(height):
            print("|" + "".join(f" {_pad(lines[i][n], widths[i])} |" for i in range(len(widths))))
    print(border)


class Awkward:
    """Shown by its class name, so that both printers show the same text."""

    def __repr__(self):
        return type(self).__name__


class ReversedList(list):
    """Iterates backwards: its own __iter__, not the list's storage."""

    def __iter__(self):
        return reversed(list(list.__iter__(self)))


class TaggedTuple(tuple):
    def __iter__(self):
        yield "tag"
        yield from tuple.__iter__(self)


class OwnItems(dict):
    """A dict whose items() yields whatever it was given."""

    def __init__(self, items):
        super().__init__(a=1)
        self.given = items

    def items(self):
        return iter(self.given)


class RenamesKey(Awkward):
    """Formatting it swaps a key of the dict it is in for a new one."""

    def __init__(self, owner, times):
        self.owner, self.times = owner, times

    def __format__(self, spec):
        if self.times:
            self.times -= 1
            del self.owner[next(iter(self.owner))]
            self.owner[f"new{self.times}"] = self.times
        return "renamed"


class GrowsDict(Awkward):
    def __init__(self, owner):
        self.owner = owner

    def __format__(self, spec):
        self.owner[f"grown{len(self.owner)}"] = 0
        return "grows"


class AppendsRow(Awkward):
    """str() of it adds a row to the data being printed, once."""

    def __init__(self, data, row):
        self.data, self.row = data, row

    def __str__(self):
        if self.row is not None:
            self.data.append(self.row)
            self.row = None
        return "appends"


class FailingStr(Awkward):
    def __str__(self):
        raise ArithmeticError("no text")


def _random_table(seed):
    """Seeded data and headers with ordinary and awkward cells alike; built
    anew for each printer, since some cells change the data as it is read."""
    rng = random.Random(seed)
    data = []

    def text():
        return rng.choice(["", "a", "张三", "x\ny", "é", "中\nab\ncd", "\r\n", "Bob", "\u9fff\u4dff"])

    def cell(depth=0):
        # Awkward cells now and then, so that most tables print whole.
        kind = rng.randrange(9, 14) if rng.random() < 0.06 else rng.randrange(9 if depth == 0 else 7)
        if kind < 3:
            return text()
        if kind == 3:
            return rng.choice([None, 0, -7, 2.5, True])
        if kind == 4:
            return [rng.choice([1, "b", None, (2, 3)]) for _ in range(rng.randrange(3))]
        if kind == 5:
            return tuple(text() for _ in range(rng.randrange(3)))
        if kind == 6:
            return {text(): cell(depth + 1) for _ in range(rng.randrange(3))}
        if kind == 7:
            return ReversedList(text() for _ in range(rng.randrange(1, 4)))
        if kind == 8:
            return TaggedTuple((1, text()))
        if kind == 9:
            return OwnItems(rng.choice([[("k", "v")], [("k",)], [("k", 1, 2)], [5], ["ab"], []]))
        if kind == 10:
            owner = {"p": 1, "q": 2}
            owner["q"] = RenamesKey(owner, rng.choice([1, 5]))
            return owner
        if kind == 11:
            owner = {"p": 1}
            owner["q"] = GrowsDict(owner)
            return owner
        if kind == 12:
            return AppendsRow(data, rng.choice([["late"], ["late", "row", "x"], "late"]))
        return FailingStr()

    columns = rng.randrange(1, 4)
    one_column = rng.random() < 0.3
    for _ in range(rng.randrange(1, 6)):
        if one_column:
            data.append(cell())
            continue
        size = columns if rng.random() < 0.95 else rng.randrange(columns + 2)
        row = [cell() for _ in range(size)]
        shape = TaggedTuple if rng.random() < 0.04 else rng.choice([list, tuple, ReversedList])
        data.append(shape(row))
    headers = rng.choice([None, [], "cols", "cols", "cols", ReversedList, "short", "long"])
    if headers in ("cols", "short", "long") or headers is ReversedList:
        count = columns + {"short": -1, "long": 1}.get(headers, 0)
        names = [rng.choice(["id", "名字", "h\nx", "", "note"]) for _ in range(max(count, 0))]
        headers = ReversedList(names) if headers is ReversedList else names
    return data, headers


def _outcome(printer, data, headers, monkeypatch):
    lines = []
    monkeypatch.setattr(builtins, "print", lines.append)
    try:
        printer(data, headers)
        error = None
    except Exception as e:                      # compared with Python's own
        error = (type(e), str(e))
    finally:
        monkeypatch.undo()
    return lines, error


@pytest.mark.parametrize("seed", range(400))
def test_same_result_as_the_algorithm_in_python(seed, monkeypatch):
    expected = _outcome(python_print_as_table, *_random_table(seed), monkeypatch)
    assert _outcome(print_as_table, *_random_table(seed), monkeypatch) == expected


@pytest.mark.parametrize("data, headers", [
    pytest.param(lambda: [ReversedList(["a", "b"])], None, id="row-with-own-iter"),
    pytest.param(lambda: [[ReversedList(["a", "b"])]], None, id="cell-with-own-iter"),
    pytest.param(lambda: [["x"]], lambda: ReversedList(["h1"]), id="headers-with-own-iter"),
    pytest.param(lambda: [[OwnItems([("k", 1, 2)])]], None, id="items-of-three"),
    pytest.param(lambda: [[OwnItems([5])]], None, id="item-not-iterable"),
])
def test_protocols_of_subclasses(data, headers, monkeypatch):
    data, headers = data(), headers() if headers else None
    assert _outcome(print_as_table, data, headers, monkeypatch) == \
        _outcome(python_print_as_table, data, headers, monkeypatch)


def test_a_dict_whose_keys_change_while_read():
    owner = {"p": 1, "q": 2}
    owner["q"] = RenamesKey(owner, 10)
    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        print_as_table([[owner]])


def test_one_column_data_grown_while_read_prints_what_it_held(monkeypatch):
    data = ["a"]
    data.append(AppendsRow(data, "late"))
    lines, error = _outcome(print_as_table, data, None, monkeypatch)
    assert error is None and lines == ["+---------+", "| a       |", "| appends |", "+---------+"]
