// Direct SQL execution and quick selection.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "members.hpp"
#include "support.hpp"

namespace qxpg {
namespace {

py::object fetching_words() { return py::make_tuple("select", "with", "returning"); }

// ---------------------------------------------------------------- None as NULL

// Statements built from Python values carry the word None where SQL wants
// NULL. Only the bare word is replaced: string literals ('...', E'...',
// dollar-quoted), quoted identifiers, comments and longer words that merely
// contain it are data and stay as written.
template <class Char>
class NullWords {
public:
    explicit NullWords(py::handle text)
        : text_(text.ptr()),
          data_(static_cast<const Char*>(PyUnicode_DATA(text_))),
          size_(PyUnicode_GET_LENGTH(text_)) {}

    // The text with every bare None replaced, or the text itself when there
    // is none. Words are runs of word characters; the scan stops only at the
    // characters that may open a literal, a comment or a dollar quote, or
    // begin the word None. A word begins after a non-word character and
    // where a literal, a comment or a quote attempt ended.
    py::object replaced() {
        std::vector<Py_ssize_t> words;
        Py_ssize_t i = 0, resumed = 0;
        while (i < size_) {
            Py_UCS4 c = data_[i];
            if (c >= 0x80 || !stop[c]) {
                ++i;
                continue;
            }
            bool word_start = i == resumed || !word_char(at(i - 1));
            switch (c) {
                case 'N':
                    if (word_start && at(i + 1) == 'o' && at(i + 2) == 'n' && at(i + 3) == 'e' &&
                        !word_char(at(i + 4))) {
                        words.push_back(i);
                        i += 4;
                    } else {
                        ++i;
                    }
                    continue;
                case '$':
                    // Only a $ after a non-word character opens a quote.
                    if (!word_char(at(i - 1))) {
                        resumed = i = skip_dollar_quoted(i);
                    } else {
                        ++i;
                    }
                    continue;
                case '\'':
                    resumed = i = skip_quoted(i, '\'', escaped_string(i));
                    continue;
                case '"':
                    resumed = i = skip_quoted(i, '"', false);
                    continue;
                case '-':
                    if (at(i + 1) == '-')
                        while (i < size_ && data_[i] != '\n') ++i;
                    else
                        ++i;
                    continue;
                case '/':
                    if (at(i + 1) == '*')
                        resumed = i = skip_block_comment(i);
                    else
                        ++i;
                    continue;
            }
            ++i;
        }
        if (words.empty()) return py::reinterpret_borrow<py::object>(text_);
        return rebuild(words);
    }

private:
    Py_UCS4 at(Py_ssize_t i) const { return i >= 0 && i < size_ ? data_[i] : 0; }

    // Letters, digits, _ and $ continue a word; so does anything beyond ASCII.
    static bool word_char(Py_UCS4 c) { return c >= 0x80 || ascii_word[c]; }

    // Where the scan of replaced() stops.
    static constexpr std::array<bool, 128> stop = [] {
        std::array<bool, 128> table{};
        for (char c : {'N', '$', '\'', '"', '-', '/'}) table[static_cast<unsigned char>(c)] = true;
        return table;
    }();

    static constexpr std::array<bool, 128> ascii_word = [] {
        std::array<bool, 128> table{};
        for (int c = 0; c < 128; ++c)
            table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '$';
        return table;
    }();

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

    // NULL is as long as None: a copy of the text with the four letters
    // written over at each place.
    py::object rebuild(const std::vector<Py_ssize_t>& words) const {
        py::object copy = qx::take(PyUnicode_New(size_, PyUnicode_MAX_CHAR_VALUE(text_)));
        if (PyUnicode_CopyCharacters(copy.ptr(), 0, text_, 0, size_) < 0)
            throw py::error_already_set();
        Char* out = static_cast<Char*>(PyUnicode_DATA(copy.ptr()));
        for (Py_ssize_t word : words) {
            out[word + 1] = 'U';
            out[word + 2] = 'L';
            out[word + 3] = 'L';
        }
        return copy;
    }

    PyObject* text_;
    const Char* data_;
    Py_ssize_t size_;
};

// Whether the one-byte text holds the four letters None anywhere.
bool holds_none(const char* text, size_t size) {
    const char* end = text + size;
    for (const char* at = text; end - at >= 4; ++at) {
        at = static_cast<const char*>(std::memchr(at, 'N', static_cast<size_t>(end - at - 3)));
        if (at == nullptr) return false;
        if (at[1] == 'o' && at[2] == 'n' && at[3] == 'e') return true;
    }
    return false;
}

py::object with_nulls(py::handle sql_language) {
    if (!PyUnicode_Check(sql_language.ptr()))
        return qx::call_attr<"replace">(sql_language, {"None"_name, "NULL"_name});
    if (PyUnicode_READY(sql_language.ptr()) < 0) throw py::error_already_set();
    // Most statements hold no None at all: nothing to scan then.
    if (PyUnicode_KIND(sql_language.ptr()) == PyUnicode_1BYTE_KIND) {
        if (!holds_none(static_cast<const char*>(PyUnicode_DATA(sql_language.ptr())),
                        static_cast<size_t>(PyUnicode_GET_LENGTH(sql_language.ptr()))))
            return py::reinterpret_borrow<py::object>(sql_language);
    } else {
        Py_ssize_t found =
            PyUnicode_Find(sql_language.ptr(), "None"_name.ptr(), 0, PY_SSIZE_T_MAX, 1);
        if (found == -2) throw py::error_already_set();
        if (found == -1) return py::reinterpret_borrow<py::object>(sql_language);
    }
    switch (PyUnicode_KIND(sql_language.ptr())) {
        case PyUnicode_1BYTE_KIND:
            return NullWords<Py_UCS1>(sql_language).replaced();
        case PyUnicode_2BYTE_KIND:
            return NullWords<Py_UCS2>(sql_language).replaced();
        default:
            return NullWords<Py_UCS4>(sql_language).replaced();
    }
}

// lg.strip().lower().startswith(("select", "with", "returning")). For a
// plain str it is read in place: no character outside ASCII lower-cases to
// a letter these words need, so only ASCII letters can match.
bool fetches(py::handle statement) {
    if (!PyUnicode_CheckExact(statement.ptr())) {
        py::object start = qx::call_attr<"lower">(qx::call_attr<"strip">(statement));
        return qx::truth(qx::call_attr<"startswith">(start, {fetching_words()}));
    }
    PyObject* text = statement.ptr();
    if (PyUnicode_READY(text) < 0) throw py::error_already_set();
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
    Py_ssize_t start = 0;
    while (start < size && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
    if (start == size) return false;
    Py_UCS4 first = PyUnicode_READ(kind, data, start);
    if (first >= 'A' && first <= 'Z') first += 'a' - 'A';
    for (const char* word : {"select", "with", "returning"}) {
        if (first != static_cast<Py_UCS4>(word[0])) continue;
        Py_ssize_t i = 0;
        for (; word[i] != '\0' && start + i < size; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, start + i);
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (c != static_cast<Py_UCS4>(word[i])) break;
        }
        if (word[i] == '\0') return true;
    }
    return false;
}

}  // namespace

py::object exec_language(qx::Args<exec_language_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], sql_language = a["sql_language"], params = a["params"],
               fetch = a["fetch"];
    if (sql_language.is_none()) {
        qx::print(py::str("sql_language = null"));
        return py::list();
    }
    py::object lg = with_nulls(sql_language);
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        try {
            cursor = cursor_of(self);
            if (params.is_none())
                qx::call_attr<"execute">(cursor, {lg});
            else
                qx::call_attr<"execute">(cursor, {lg, params});
            if (fetch.is_none() ? fetches(lg) : qx::truth(fetch))
                return qx::call_attr<"fetchall">(cursor);
            qx::call_attr<"commit">(qx::attr<"connection">(self));
            return py::list();
        } catch (py::error_already_set& error) {
            // The statement is shown, not the error.
            if (is_db_error(call, error)) say(self, "执行sql语句发生数据库错误: ", lg);
            throw;
        }
    });
}

py::object quick_select(qx::Args<quick_select_def> a) {
    const qx::Call& call = a.call();
    py::handle self = a["self"], name = a["name"], limit = a["limit"];
    check_name(name);
    py::object cursor = py::none();
    return closing_cursor(cursor, [&]() -> py::object {
        return reporting_db_errors(call, self, "快速查询失败: ", [&]() -> py::object {
            if (!qx::truth(qx::call_attr<"exists_table">(self, {name})) &&
                !qx::truth(qx::call_attr<"exists_view">(self, {name}))) {
                say(self, "表或视图 '", name, "' 不存在");
                return py::none();
            }
            py::object sql = qx::attr<"sql">(call.global("psycopg2"_name));
            py::object query =
                qx::call_attr<"format">(qx::call_attr<"SQL">(sql, {"SELECT * FROM {}"_name}),
                                        {qx::call_attr<"Identifier">(sql, {name})});
            if (!limit.is_none() && limit > py::int_(0))
                query = qx::call_attr<"format">(qx::call_attr<"SQL">(sql, {"{} LIMIT {}"_name}),
                                                {query, qx::call_attr<"Literal">(sql, {limit})});
            if (qx::truth(qx::attr<"debug">(self))) {
                py::object shown =
                    qx::call_attr<"as_string">(query, {qx::attr<"connection">(self)});
                qx::print(py::str("执行查询: " + qx::str(shown)));
            }
            cursor = cursor_of(self);
            qx::call_attr<"execute">(cursor, {query});
            return qx::call_attr<"fetchall">(cursor);
        });
    });
}

}  // namespace qxpg
