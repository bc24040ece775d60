// Direct SQL execution and quick selection.
#include <string>
#include <vector>

#include "members.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

// ---------------------------------------------------------------- None as NULL

// Statements built from Python values carry the word None where SQL wants
// NULL. Only the bare word is replaced: string literals ('...', E'...',
// dollar-quoted), quoted identifiers, comments and longer words that merely
// contain it are data and stay as written.
class NullWords {
public:
    explicit NullWords(py::handle text)
        : text_(text.ptr()),
          kind_(PyUnicode_KIND(text_)),
          data_(PyUnicode_DATA(text_)),
          size_(PyUnicode_GET_LENGTH(text_)) {}

    // The text with every bare None replaced, or the text itself when there
    // is none.
    py::object replaced() {
        std::vector<Py_ssize_t> words;
        Py_ssize_t i = 0;
        while (i < size_) {
            Py_UCS4 c = at(i);
            if (c == '\'') {
                i = skip_quoted(i, '\'', escaped_string(i));
            } else if (c == '"') {
                i = skip_quoted(i, '"', false);
            } else if (c == '-' && at(i + 1) == '-') {
                while (i < size_ && at(i) != '\n') ++i;
            } else if (c == '/' && at(i + 1) == '*') {
                i = skip_block_comment(i);
            } else if (c == '$' && !word_char(at(i - 1))) {
                i = skip_dollar_quoted(i);
            } else if (word_char(c)) {
                Py_ssize_t end = i;
                while (end < size_ && word_char(at(end))) ++end;
                if (end - i == 4 && at(i) == 'N' && at(i + 1) == 'o' && at(i + 2) == 'n' &&
                    at(i + 3) == 'e')
                    words.push_back(i);
                i = end;
            } else {
                ++i;
            }
        }
        if (words.empty()) return py::reinterpret_borrow<py::object>(text_);
        return rebuild(words);
    }

private:
    Py_UCS4 at(Py_ssize_t i) const {
        return i >= 0 && i < size_ ? PyUnicode_READ(kind_, data_, i) : 0;
    }

    // Letters, digits, _ and $ continue a word; so does anything beyond ASCII.
    static bool word_char(Py_UCS4 c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || c >= 0x80;
    }

    // E'...' (or e'...') takes backslash escapes; a plain '...' does not.
    bool escaped_string(Py_ssize_t quote) const {
        Py_UCS4 before = at(quote - 1);
        return (before == 'E' || before == 'e') && !word_char(at(quote - 2));
    }

    // Past the closing quote; a doubled quote stands for itself. An
    // unterminated literal runs to the end.
    Py_ssize_t skip_quoted(Py_ssize_t i, Py_UCS4 quote, bool backslashes) const {
        for (++i; i < size_; ++i) {
            Py_UCS4 c = at(i);
            if (backslashes && c == '\\') {
                ++i;
            } else if (c == quote) {
                if (at(i + 1) != quote) return i + 1;
                ++i;
            }
        }
        return size_;
    }

    // Block comments nest.
    Py_ssize_t skip_block_comment(Py_ssize_t i) const {
        int depth = 0;
        while (i < size_) {
            if (at(i) == '/' && at(i + 1) == '*') {
                ++depth;
                i += 2;
            } else if (at(i) == '*' && at(i + 1) == '/') {
                i += 2;
                if (--depth == 0) return i;
            } else {
                ++i;
            }
        }
        return size_;
    }

    // $tag$ ... $tag$ with an optional tag that does not start with a digit;
    // a $ that opens no such quote ($1, a lone $) is passed over.
    Py_ssize_t skip_dollar_quoted(Py_ssize_t start) const {
        Py_ssize_t i = start + 1;
        if (!(at(i) >= '0' && at(i) <= '9'))
            while (i < size_ && word_char(at(i)) && at(i) != '$') ++i;
        if (at(i) != '$') return start + 1;
        Py_ssize_t tag = i - start + 1;  // $tag$ with both dollars
        for (Py_ssize_t j = i + 1; j + tag <= size_; ++j) {
            if (at(j) != '$') continue;
            bool same = true;
            for (Py_ssize_t k = 0; k < tag && same; ++k) same = at(j + k) == at(start + k);
            if (same) return j + tag;
        }
        return size_;
    }

    py::object rebuild(const std::vector<Py_ssize_t>& words) const {
        py::list parts;
        Py_ssize_t from = 0;
        py::str null("NULL");
        for (Py_ssize_t word : words) {
            parts.append(slice(from, word));
            parts.append(null);
            from = word + 4;
        }
        parts.append(slice(from, size_));
        return py::str("").attr("join")(parts);
    }

    py::object slice(Py_ssize_t from, Py_ssize_t to) const {
        PyObject* part = PyUnicode_Substring(text_, from, to);
        if (part == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(part);
    }

    PyObject* text_;
    int kind_;
    const void* data_;
    Py_ssize_t size_;
};

py::object with_nulls(py::handle sql_language) {
    if (!PyUnicode_Check(sql_language.ptr()))
        return sql_language.attr("replace")("None", "NULL");
    return NullWords(sql_language).replaced();
}

bool fetches(py::handle statement) {
    py::object start = statement.attr("strip")().attr("lower")();
    return truthy(start.attr("startswith")(py::make_tuple("select", "with", "returning")));
}

}  // namespace

py::object exec_language(qx::Call& call) {
    py::handle self = call[0], sql_language = call[1], params = call[2];
    if (sql_language.is_none()) {
        qx::print(py::str("sql_language = null"));
        return py::list();
    }
    py::object lg = with_nulls(sql_language);
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        try {
            py::object connection = self.attr("connection");
            cursor = connection.attr("cursor")();
            if (params.is_none())
                cursor.attr("execute")(lg);
            else
                cursor.attr("execute")(lg, params);
            bool fetch = call[3].is_none() ? fetches(lg) : truthy(call[3]);
            if (fetch) return cursor.attr("fetchall")();
            self.attr("connection").attr("commit")();
            return py::list();
        } catch (py::error_already_set& error) {
            if (is_db_error(call, error)) say(self, "执行sql语句发生数据库错误: " + qx::str(lg));
            throw;
        }
    });
}

py::object quick_select(qx::Call& call) {
    py::handle self = call[0], name = call[1], limit = call[2];
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        try {
            if (!truthy(self.attr("exists_table")(name)) && !truthy(self.attr("exists_view")(name))) {
                say(self, "表或视图 '" + qx::str(name) + "' 不存在");
                return py::none();
            }
            py::object sql = call.global("psycopg2").attr("sql");
            py::object query = sql.attr("SQL")("SELECT * FROM {}").attr("format")(
                sql.attr("Identifier")(name));
            if (!limit.is_none() && limit > py::int_(0))
                query = sql.attr("SQL")("{} LIMIT {}").attr("format")(query, sql.attr("Literal")(limit));
            if (truthy(self.attr("debug")))
                qx::print(py::str("执行查询: " +
                                  qx::str(query.attr("as_string")(self.attr("connection")))));
            py::object connection = self.attr("connection");
            cursor = connection.attr("cursor")();
            cursor.attr("execute")(query);
            return cursor.attr("fetchall")();
        } catch (py::error_already_set& error) {
            if (is_db_error(call, error)) say(self, "快速查询失败: " + text_of(error));
            throw;
        }
    });
}

}  // namespace qxpg
