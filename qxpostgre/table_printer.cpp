// print_as_table: rows as a bordered text table, one print call per line.
//
// Cell texts are kept as UTF-8 in one buffer; widths are counted on the bytes
// (a character of U+4E00..U+9FFF takes two columns, everything else one), and
// each output line is put together in C++ before it goes to print.
#include <cstdint>
#include <string>
#include <vector>

#include "members.hpp"

namespace qxpg {
namespace {

[[noreturn]] void fail() { throw py::error_already_set(); }

py::object steal(PyObject* raw) {
    if (raw == nullptr) fail();
    return py::reinterpret_steal<py::object>(raw);
}

// UTF-8 of a str; lone surrogates travel through unchanged.
void append_utf8(std::string& out, PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        out.append(utf8, static_cast<size_t>(size));
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) fail();
    PyErr_Clear();
    py::object bytes = steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    out.append(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

void append_str(std::string& out, PyObject* value) {
    py::object text = steal(PyObject_Str(value));
    append_utf8(out, text.ptr());
}

// What an f-string field without a format spec makes of the value.
void append_formatted(std::string& out, PyObject* value) {
    static PyObject* no_spec = PyUnicode_InternFromString("");
    py::object text = steal(PyObject_Format(value, no_spec));
    append_utf8(out, text.ptr());
}

size_t display_width(const char* p, size_t n) {
    size_t width = 0;
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        ++width;
        // U+4E00 is E4 B8 80, U+9FFF is E9 BF BF.
        if ((b >= 0xE5 && b <= 0xE9) ||
            (b == 0xE4 && i + 1 < n && static_cast<unsigned char>(p[i + 1]) >= 0xB8))
            ++width;
    }
    return width;
}

struct Line {
    size_t begin, size, width;
};

// The texts of the table: each cell's lines, split at line feeds only.
class Texts {
public:
    struct Cell {
        size_t first_line, line_count;
    };

    // The bytes appended since `begin` become one cell.
    void close_cell(size_t begin) {
        Cell cell{lines_.size(), 0};
        const size_t end = buffer_.size();
        for (size_t start = begin;;) {
            size_t stop = buffer_.find('\n', start);
            if (stop == std::string::npos || stop > end) stop = end;
            lines_.push_back({start, stop - start, display_width(buffer_.data() + start, stop - start)});
            ++cell.line_count;
            if (stop == end) break;
            start = stop + 1;
        }
        cells_.push_back(cell);
    }

    std::string& buffer() { return buffer_; }
    const Cell& cell(size_t i) const { return cells_[i]; }
    size_t cell_count() const { return cells_.size(); }
    const Line& line(size_t i) const { return lines_[i]; }
    const char* bytes(const Line& l) const { return buffer_.data() + l.begin; }

private:
    std::string buffer_;
    std::vector<Line> lines_;
    std::vector<Cell> cells_;
};

void append_cell_text(std::string& out, PyObject* cell) {
    if (PyDict_Check(cell)) {
        // The items view keeps its own references and notices a dictionary
        // that a key's or value's formatting changes.
        py::object items = py::reinterpret_borrow<py::object>(cell).attr("items")();
        bool first = true;
        for (py::handle item : items) {
            py::object pair = steal(PySequence_Tuple(item.ptr()));
            if (PyTuple_GET_SIZE(pair.ptr()) != 2)
                qx::raise(PyExc_ValueError, "dictionary item is not a key and a value");
            if (!first) out += '\n';
            first = false;
            append_formatted(out, PyTuple_GET_ITEM(pair.ptr(), 0));
            out += ": ";
            append_formatted(out, PyTuple_GET_ITEM(pair.ptr(), 1));
        }
    } else if (PyList_Check(cell) || PyTuple_Check(cell)) {
        py::object items = steal(PySequence_Fast(cell, "cell is not a sequence"));
        // Index by index with the current length: str() of an element may
        // change the list, as it could under a Python join over the list.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i) {
            if (i > 0) out += ", ";
            py::object element =
                py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items.ptr(), i));
            append_str(out, element.ptr());
        }
    } else {
        append_str(out, cell);
    }
}

class Printer {
public:
    explicit Printer(qx::Call& call) : call_(call) {}

    void line(const std::string& text) {
        py::object s = steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                                  "surrogatepass"));
        py::object print = call_.global("print");
        steal(PyObject_CallOneArg(print.ptr(), s.ptr()));
    }

private:
    qx::Call& call_;
};

// " text |", the text filled with blanks to the column's width.
void append_column(std::string& out, const char* text, size_t size, size_t width, size_t target) {
    out += ' ';
    out.append(text, size);
    if (width < target) out.append(target - width, ' ');
    out += " |";
}

// The pieces joined with "+", then "+" at both ends: "++" for no columns.
std::string make_border(const std::vector<size_t>& widths) {
    std::string border = "+";
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) border += '+';
        border.append(widths[i] + 2, '-');
    }
    border += '+';
    return border;
}

[[noreturn]] void list_index_out_of_range() { qx::raise(PyExc_IndexError, "list index out of range"); }

}  // namespace

py::object print_as_table(qx::Call& call) {
    py::handle data = call[0];
    py::handle headers = call[1];
    Printer out(call);

    int has_data = PyObject_IsTrue(data.ptr());
    if (has_data < 0) fail();
    if (!has_data) {
        out.line("No data to display");
        return py::none();
    }

    // The shape follows the first element alone.
    py::object first = steal(PyObject_GetItem(data.ptr(), py::int_(0).ptr()));
    const bool rows_of_cells = PyList_Check(first.ptr()) || PyTuple_Check(first.ptr());

    Texts texts;
    std::vector<std::pair<size_t, size_t>> rows;  // (first cell, cell count)
    auto add_cell = [&texts](PyObject* cell) {
        const size_t begin = texts.buffer().size();
        append_cell_text(texts.buffer(), cell);
        texts.close_cell(begin);
    };
    for (py::handle row : data) {
        const size_t begin = texts.cell_count();
        if (!rows_of_cells) {
            add_cell(row.ptr());
        } else if (PyList_Check(row.ptr()) || PyTuple_Check(row.ptr())) {
            py::object cells = steal(PySequence_Fast(row.ptr(), "row is not a sequence"));
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(cells.ptr()); ++i) {
                py::object cell =
                    py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(cells.ptr(), i));
                add_cell(cell.ptr());
            }
        } else {
            py::object it = steal(PyObject_GetIter(row.ptr()));
            for (PyObject* raw; (raw = PyIter_Next(it.ptr())) != nullptr;) {
                py::object cell = py::reinterpret_steal<py::object>(raw);
                add_cell(cell.ptr());
            }
            if (PyErr_Occurred()) fail();
        }
        rows.emplace_back(begin, texts.cell_count() - begin);
    }

    int has_headers = PyObject_IsTrue(headers.ptr());
    if (has_headers < 0) fail();

    size_t columns = 0;
    if (has_headers) {
        Py_ssize_t n = PyObject_Size(headers.ptr());
        if (n < 0) fail();
        columns = static_cast<size_t>(n);
    } else {
        columns = rows.front().second;
    }
    std::vector<size_t> widths(columns, 0);

    auto widen = [&widths](size_t column, size_t width) {
        if (column >= widths.size()) list_index_out_of_range();
        if (width > widths[column]) widths[column] = width;
    };
    if (has_headers) {
        std::string text;
        size_t column = 0;
        for (py::handle heading : headers) {
            text.clear();
            append_str(text, heading.ptr());
            size_t widest = 0;
            for (size_t start = 0;;) {
                size_t stop = text.find('\n', start);
                size_t end = stop == std::string::npos ? text.size() : stop;
                widest = std::max(widest, display_width(text.data() + start, end - start));
                if (stop == std::string::npos) break;
                start = stop + 1;
            }
            widen(column++, widest);
        }
    }
    for (const auto& [begin, count] : rows) {
        for (size_t c = 0; c < count; ++c) {
            const auto& cell = texts.cell(begin + c);
            size_t widest = 0;
            for (size_t l = 0; l < cell.line_count; ++l)
                widest = std::max(widest, texts.line(cell.first_line + l).width);
            widen(c, widest);
        }
    }

    const std::string border = make_border(widths);
    out.line(border);

    std::string text;
    if (has_headers) {
        std::string heading_text;
        text = "|";
        size_t column = 0;
        for (py::handle heading : headers) {
            if (column >= widths.size()) list_index_out_of_range();
            heading_text.clear();
            append_str(heading_text, heading.ptr());
            append_column(text, heading_text.data(), heading_text.size(),
                          display_width(heading_text.data(), heading_text.size()), widths[column++]);
        }
        out.line(text);
        out.line(border);
    }

    for (const auto& [begin, count] : rows) {
        if (count == 0) qx::raise(PyExc_ValueError, "max() arg is an empty sequence");
        size_t height = 0;
        for (size_t c = 0; c < count; ++c) height = std::max(height, texts.cell(begin + c).line_count);
        for (size_t l = 0; l < height; ++l) {
            text = "|";
            for (size_t c = 0; c < columns; ++c) {
                if (c >= count) list_index_out_of_range();
                const auto& cell = texts.cell(begin + c);
                if (l < cell.line_count) {
                    const Line& piece = texts.line(cell.first_line + l);
                    append_column(text, texts.bytes(piece), piece.size, piece.width, widths[c]);
                } else {
                    append_column(text, "", 0, 0, widths[c]);
                }
            }
            out.line(text);
        }
    }

    out.line(border);
    return py::none();
}

}  // namespace qxpg
