// print_as_table: rows as a bordered text table, one print call per line.
//
// Every cell becomes one str; its lines are kept as slices of it with their
// display width (a character of U+4E00..U+9FFF takes two columns, everything
// else one) and their largest character, so that each output line can be
// written straight into a str of the right kind before it goes to print.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "members.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

[[noreturn]] void fail() { throw py::error_already_set(); }

py::object str_of(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return py::reinterpret_borrow<py::object>(value);
    if (value == Py_None) {
        PyObject* none_text = qx::name<"None">().ptr();
        return py::reinterpret_borrow<py::object>(none_text);
    }
    return qx::take(PyObject_Str(value));
}

// What an f-string field without a format spec makes of the value.
py::object formatted(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return py::reinterpret_borrow<py::object>(value);
    PyObject* no_spec = qx::name<"">().ptr();
    return qx::take(PyObject_Format(value, no_spec));
}

// The pieces one after another, as "".join(pieces) makes them.
py::object concat(const std::vector<py::object>& pieces) {
    Py_ssize_t length = 0;
    Py_UCS4 maxchar = 127;
    for (const auto& p : pieces) {
        length += PyUnicode_GET_LENGTH(p.ptr());
        maxchar = std::max(maxchar, PyUnicode_MAX_CHAR_VALUE(p.ptr()));
    }
    py::object out = qx::take(PyUnicode_New(length, maxchar));
    Py_ssize_t at = 0;
    for (const auto& p : pieces) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(p.ptr());
        if (PyUnicode_CopyCharacters(out.ptr(), at, p.ptr(), 0, n) < 0) fail();
        at += n;
    }
    return out;
}

bool is_instance(PyObject* object, PyTypeObject* type) {
    int answer = PyObject_IsInstance(object, reinterpret_cast<PyObject*>(type));
    if (answer < 0) fail();
    return answer != 0;
}

// Values of built-in types that answer isinstance without the lookup of
// __class__ that any other object needs (theirs cannot be changed).
bool is_builtin_value(PyObject* x) {
    return PyUnicode_CheckExact(x) || PyLong_CheckExact(x) || PyFloat_CheckExact(x) ||
           PyBool_Check(x) || x == Py_None || PyList_CheckExact(x) || PyTuple_CheckExact(x) ||
           PyDict_CheckExact(x);
}

// isinstance(x, (list, tuple))
bool is_list_or_tuple(PyObject* x) {
    if (is_builtin_value(x)) return PyList_CheckExact(x) || PyTuple_CheckExact(x);
    return is_instance(x, &PyList_Type) || is_instance(x, &PyTuple_Type);
}

// isinstance(x, dict)
bool is_dict(PyObject* x) {
    if (is_builtin_value(x)) return PyDict_CheckExact(x);
    return is_instance(x, &PyDict_Type);
}

// for item in sequence: body(item). Exact lists and tuples are read by
// index against their current length, as their own iterators read them;
// everything else goes through its __iter__.
template <class Body>
void for_each_item(PyObject* sequence, Body&& body) {
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
            // The body may run code that changes a list: hold the item.
            py::object item =
                py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(sequence, i));
            body(item.ptr());
        }
        return;
    }
    py::object iterator = qx::take(PyObject_GetIter(sequence));
    for (PyObject* raw; (raw = PyIter_Next(iterator.ptr())) != nullptr;) {
        py::object item = py::reinterpret_steal<py::object>(raw);
        body(item.ptr());
    }
    if (PyErr_Occurred()) fail();
}

// for key, value in d.items() over an exact dict, with the checks of the
// dict's own iterator.
template <class Body>
void for_each_dict_item(PyObject* d, Body&& body) {
    const Py_ssize_t size = PyDict_GET_SIZE(d);
    Py_ssize_t left = size, pos = 0;
    for (PyObject *k, *v;;) {
        if (PyDict_GET_SIZE(d) != size)
            qx::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        if (!PyDict_Next(d, &pos, &k, &v)) return;
        if (left-- == 0) qx::raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        // Formatting may run code that changes the dictionary: hold both.
        py::object key = py::reinterpret_borrow<py::object>(k);
        py::object value = py::reinterpret_borrow<py::object>(v);
        body(key.ptr(), value.ptr());
    }
}

// The text of one cell. `pieces` is scratch space, reused from cell to cell.
py::object cell_text(PyObject* cell, std::vector<py::object>& pieces) {
    PyObject* colon = qx::name<": ">().ptr();
    PyObject* newline = qx::name<"\n">().ptr();
    PyObject* comma = qx::name<", ">().ptr();
    pieces.clear();
    if (is_dict(cell)) {
        // "\n".join(f"{k}: {v}" for k, v in cell.items())
        auto add_item = [&](PyObject* key, PyObject* value) {
            if (!pieces.empty()) pieces.push_back(py::reinterpret_borrow<py::object>(newline));
            pieces.push_back(formatted(key));
            pieces.push_back(py::reinterpret_borrow<py::object>(colon));
            pieces.push_back(formatted(value));
        };
        if (PyDict_CheckExact(cell)) {
            for_each_dict_item(cell, add_item);
        } else {
            PyObject* items_name = qx::name<"items">().ptr();
            py::object items = qx::take(PyObject_CallMethodNoArgs(cell, items_name));
            for_each_item(items.ptr(), [&](PyObject* item) {
                auto [key, value] = qx::unpack<2>(item);
                add_item(key.ptr(), value.ptr());
            });
        }
        return concat(pieces);
    }
    if (is_list_or_tuple(cell)) {
        // ", ".join(str(x) for x in cell)
        for_each_item(cell, [&](PyObject* element) {
            if (!pieces.empty()) pieces.push_back(py::reinterpret_borrow<py::object>(comma));
            pieces.push_back(str_of(element));
        });
        return concat(pieces);
    }
    return str_of(cell);
}

// One line of a text: a slice of a str, with what printing it needs.
struct Line {
    PyObject* text;
    uint32_t start, length, width, maxchar;
};

constexpr bool is_wide(Py_UCS4 c) { return c >= 0x4E00 && c <= 0x9FFF; }

uint32_t narrow(Py_ssize_t n) {
    if (n > static_cast<Py_ssize_t>(UINT32_MAX / 2))
        qx::raise(PyExc_OverflowError, "cell text too long to print as a table");
    return static_cast<uint32_t>(n);
}

// Splits `text` at line feeds, measuring each line.
template <class Char>
void split_lines(PyObject* text, const Char* data, uint32_t length, std::vector<Line>& out) {
    uint32_t start = 0, width = 0;
    Py_UCS4 maxchar = 127;
    for (uint32_t i = 0; i < length; ++i) {
        Py_UCS4 c = data[i];
        if (c == '\n') {
            out.push_back({text, start, i - start, width, maxchar});
            start = i + 1;
            width = 0;
            maxchar = 127;
            continue;
        }
        width += is_wide(c) ? 2 : 1;
        maxchar = std::max(maxchar, c);
    }
    out.push_back({text, start, length - start, width, maxchar});
}

void split_lines(PyObject* text, std::vector<Line>& out) {
    const uint32_t length = narrow(PyUnicode_GET_LENGTH(text));
    const void* data = PyUnicode_DATA(text);
    if (PyUnicode_IS_ASCII(text)) {
        // Every character one column; only the line feeds matter.
        auto* chars = static_cast<const char*>(data);
        uint32_t start = 0;
        while (const void* found = memchr(chars + start, '\n', length - start)) {
            auto at = static_cast<uint32_t>(static_cast<const char*>(found) - chars);
            out.push_back({text, start, at - start, at - start, 127});
            start = at + 1;
        }
        out.push_back({text, start, length - start, length - start, 127});
        return;
    }
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return split_lines(text, static_cast<const Py_UCS1*>(data), length, out);
        case PyUnicode_2BYTE_KIND:
            return split_lines(text, static_cast<const Py_UCS2*>(data), length, out);
        default:
            return split_lines(text, static_cast<const Py_UCS4*>(data), length, out);
    }
}

// The measured texts of the table; it holds a reference to every cell's str.
class Texts {
public:
    struct Cell {
        uint32_t first_line, line_count;
    };

    explicit Texts(size_t expected_cells) {
        cells_.reserve(expected_cells);
        lines_.reserve(expected_cells + expected_cells / 4);
    }
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;
    ~Texts() {
        for (const Cell& cell : cells_) Py_DECREF(lines_[cell.first_line].text);
    }

    void add_cell(py::object text) {
        Cell cell{narrow(static_cast<Py_ssize_t>(lines_.size())), 0};
        split_lines(text.ptr(), lines_);
        cell.line_count = static_cast<uint32_t>(lines_.size() - cell.first_line);
        cells_.push_back(cell);
        text.release();  // owned through the cell's first line from here on
    }

    size_t cell_count() const { return cells_.size(); }
    const Cell& cell(size_t i) const { return cells_[i]; }
    const Line& line(size_t i) const { return lines_[i]; }

    size_t widest_line(const Cell& cell) const {
        uint32_t widest = 0;
        for (uint32_t l = 0; l < cell.line_count; ++l)
            widest = std::max(widest, lines_[cell.first_line + l].width);
        return widest;
    }

private:
    std::vector<Line> lines_;
    std::vector<Cell> cells_;
};

template <class To, class From>
void copy_chars(To* to, const From* from, uint32_t n) {
    if constexpr (sizeof(To) == sizeof(From)) {
        memcpy(to, from, n * sizeof(To));
    } else {
        for (uint32_t i = 0; i < n; ++i) to[i] = static_cast<To>(from[i]);
    }
}

// Copies a line's characters into `to` (of `kind`, wide enough for them).
template <class To>
void copy_line(To* to, const Line& line) {
    const void* data = PyUnicode_DATA(line.text);
    switch (PyUnicode_KIND(line.text)) {
        case PyUnicode_1BYTE_KIND:
            return copy_chars(to, static_cast<const Py_UCS1*>(data) + line.start, line.length);
        case PyUnicode_2BYTE_KIND:
            return copy_chars(to, static_cast<const Py_UCS2*>(data) + line.start, line.length);
        default:
            return copy_chars(to, static_cast<const Py_UCS4*>(data) + line.start, line.length);
    }
}

// One output line: "|", then " text |" per column with each text filled
// with blanks to its column's width.
class LineWriter {
public:
    void start() {
        columns_.clear();
        length_ = 1;
        maxchar_ = 127;
    }

    void column(const Line& text, size_t width) {
        size_t fill = text.width < width ? width - text.width : 0;
        columns_.push_back({&text, fill});
        length_ += 3 + static_cast<Py_ssize_t>(text.length + fill);
        maxchar_ = std::max(maxchar_, text.maxchar);
    }

    py::object finish() const {
        py::object out = qx::take(PyUnicode_New(length_, maxchar_));
        void* data = PyUnicode_DATA(out.ptr());
        switch (PyUnicode_KIND(out.ptr())) {
            case PyUnicode_1BYTE_KIND:
                write(static_cast<Py_UCS1*>(data));
                break;
            case PyUnicode_2BYTE_KIND:
                write(static_cast<Py_UCS2*>(data));
                break;
            default:
                write(static_cast<Py_UCS4*>(data));
        }
        return out;
    }

private:
    template <class Char>
    void write(Char* at) const {
        *at++ = '|';
        for (const auto& [text, fill] : columns_) {
            *at++ = ' ';
            if (text->length > 0) copy_line(at, *text);
            at += text->length;
            std::fill_n(at, fill + 1, Char(' '));
            at += fill + 1;
            *at++ = '|';
        }
    }

    struct Column {
        const Line* text;
        size_t fill;
    };
    std::vector<Column> columns_;
    Py_ssize_t length_ = 1;
    Py_UCS4 maxchar_ = 127;
};

// print(text), the name looked up as the code of a module function would.
class Output {
public:
    explicit Output(const qx::Call& call) : globals_(call.globals()) {}

    void line(py::handle text) {
        PyObject* name = qx::name<"print">().ptr();
        PyObject* print = PyDict_GetItemWithError(globals_.ptr(), name);
        if (print == nullptr && !PyErr_Occurred())
            print = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
        if (print == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'print' is not defined");
            fail();
        }
        py::object callable = py::reinterpret_borrow<py::object>(print);
        qx::take(PyObject_CallOneArg(callable.ptr(), text.ptr()));
    }

private:
    py::dict globals_;
};

// The pieces joined with "+", then "+" at both ends: "++" for no columns.
py::object make_border(const std::vector<size_t>& widths) {
    std::string border = "+";
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) border += '+';
        border.append(widths[i] + 2, '-');
    }
    border += '+';
    return py::str(border);
}

[[noreturn]] void list_index_out_of_range() {
    qx::raise(PyExc_IndexError, "list index out of range");
}

// The processed rows: each row's cells as measured texts.
struct Rows {
    explicit Rows(size_t expected_cells) : texts(expected_cells) {}
    Texts texts;
    std::vector<std::pair<size_t, size_t>> spans;  // (first cell, cell count)
};

// Every cell's text, before anything is measured or printed. The shape
// follows the first element alone: rows of cells, or one cell per element.
void gather_rows(py::handle data, Rows& rows) {
    static PyObject* zero = PyLong_FromLong(0);
    py::object first = qx::take(PyObject_GetItem(data.ptr(), zero));
    const bool rows_of_cells = is_list_or_tuple(first.ptr());
    first = py::object();
    std::vector<py::object> pieces;
    auto add_cell = [&](PyObject* cell) { rows.texts.add_cell(cell_text(cell, pieces)); };
    if (!rows_of_cells) {
        // [[item] for item in data] is complete before any cell is read.
        std::vector<py::object> items;
        for_each_item(data.ptr(), [&](PyObject* item) {
            items.push_back(py::reinterpret_borrow<py::object>(item));
        });
        for (const py::object& item : items) {
            rows.spans.emplace_back(rows.texts.cell_count(), 1);
            add_cell(item.ptr());
        }
        return;
    }
    for_each_item(data.ptr(), [&](PyObject* row) {
        const size_t begin = rows.texts.cell_count();
        for_each_item(row, add_cell);
        rows.spans.emplace_back(begin, rows.texts.cell_count() - begin);
    });
}

// The widest line of str(heading).
size_t heading_width(PyObject* heading, std::vector<Line>& scratch) {
    py::object text = str_of(heading);
    scratch.clear();
    split_lines(text.ptr(), scratch);
    size_t widest = 0;
    for (const Line& l : scratch) widest = std::max<size_t>(widest, l.width);
    return widest;
}

// The column widths over the headings (their widest line) and every line
// of every cell; the column count comes from the first measured row.
std::vector<size_t> measure(py::handle headers, bool has_headers, const Rows& rows) {
    size_t columns = 0;
    if (has_headers) {
        Py_ssize_t n = PyObject_Size(headers.ptr());
        if (n < 0) fail();
        columns = static_cast<size_t>(n);
    } else {
        // A truthy data that yields no rows leaves nothing to count.
        if (rows.spans.empty()) list_index_out_of_range();
        columns = rows.spans.front().second;
    }
    std::vector<size_t> widths(columns, 0);
    auto widen = [&widths](size_t column, size_t width) {
        if (column >= widths.size()) list_index_out_of_range();
        widths[column] = std::max(widths[column], width);
    };
    if (has_headers) {
        std::vector<Line> scratch;
        size_t column = 0;
        for_each_item(headers.ptr(), [&](PyObject* heading) {
            // max(widths[i], ...) reads the width before the heading's text.
            if (column >= widths.size()) list_index_out_of_range();
            widen(column++, heading_width(heading, scratch));
        });
    }
    for (const auto& [begin, count] : rows.spans)
        for (size_t c = 0; c < count; ++c)
            widen(c, rows.texts.widest_line(rows.texts.cell(begin + c)));
    return widths;
}

// The header line: each heading printed whole, filled by the display width
// of its whole text (a line feed counts one column).
py::object heading_line(py::handle headers, const std::vector<size_t>& widths, LineWriter& writer) {
    std::vector<py::object> texts;
    std::vector<Line> lines, scratch;
    for_each_item(headers.ptr(), [&](PyObject* heading) {
        py::object text = str_of(heading);
        if (lines.size() >= widths.size()) list_index_out_of_range();
        size_t width = 0;
        Py_UCS4 maxchar = 127;
        scratch.clear();
        split_lines(text.ptr(), scratch);
        for (const Line& l : scratch) {
            width += l.width;
            maxchar = std::max(maxchar, l.maxchar);
        }
        width += scratch.size() - 1;
        lines.push_back({text.ptr(), 0, narrow(PyUnicode_GET_LENGTH(text.ptr())),
                         static_cast<uint32_t>(width), maxchar});
        texts.push_back(std::move(text));
    });
    writer.start();
    for (size_t i = 0; i < lines.size(); ++i) writer.column(lines[i], widths[i]);
    return writer.finish();
}

// Every processed row, as many printed lines as its tallest cell.
void print_body(Output& out, const Rows& rows, const std::vector<size_t>& widths,
                LineWriter& writer) {
    static const Line empty_line{nullptr, 0, 0, 0, 127};
    const Texts& texts = rows.texts;
    for (const auto& [begin, count] : rows.spans) {
        if (count == 0) qx::raise(PyExc_ValueError, "max() arg is an empty sequence");
        size_t height = 0;
        for (size_t c = 0; c < count; ++c)
            height = std::max<size_t>(height, texts.cell(begin + c).line_count);
        for (size_t l = 0; l < height; ++l) {
            writer.start();
            for (size_t c = 0; c < widths.size(); ++c) {
                if (c >= count) list_index_out_of_range();
                const auto& cell = texts.cell(begin + c);
                writer.column(l < cell.line_count ? texts.line(cell.first_line + l) : empty_line,
                              widths[c]);
            }
            out.line(writer.finish());
        }
    }
}

// Lists and tuples tell how many cells to expect.
size_t expected_cells(py::handle data) {
    PyObject* d = data.ptr();
    if (!PyList_Check(d) && !PyTuple_Check(d)) return 0;
    Py_ssize_t expected = PySequence_Fast_GET_SIZE(d);
    if (expected > 0) {
        PyObject* first = PySequence_Fast_GET_ITEM(d, 0);
        if (PyList_Check(first) || PyTuple_Check(first))
            expected *= std::max<Py_ssize_t>(1, PySequence_Fast_GET_SIZE(first));
    }
    return static_cast<size_t>(std::min<Py_ssize_t>(expected, 1 << 24));
}

}  // namespace

py::object print_as_table(qx::Args<print_as_table_def> a) {
    const qx::Call& call = a.call();
    py::handle data = a["data"];
    py::handle headers = a["headers"];
    Output out(call);

    if (!qx::truth(data)) {
        out.line(py::str("No data to display"));
        return py::none();
    }
    Rows rows(expected_cells(data));
    gather_rows(data, rows);
    const std::vector<size_t> widths = measure(headers, qx::truth(headers), rows);

    const py::object border = make_border(widths);
    out.line(border);
    LineWriter writer;
    if (qx::truth(headers)) {
        out.line(heading_line(headers, widths, writer));
        out.line(border);
    }
    print_body(out, rows, widths, writer);
    out.line(border);
    return py::none();
}

}  // namespace qxpg
