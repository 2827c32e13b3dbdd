/*
 * Holds a file as one UTF-8 buffer with the byte offset of each line start, and offers the text
 * helpers and small Python scanner that work on it. Joined lines are views into the buffer, so
 * they stay valid no longer than the FileLines that made them. The scanner walks characters with a
 * cursor that skips strings and comments and counts lines, while bracket depth tells which
 * newlines and colons belong to the statement itself. Line numbers taken and returned by the
 * scanner start at 1, whereas the line storage counts from 0.
 */
#include "tolcore/source_model/text.hpp"

#include "tolcore/code_tools/text.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/utf8.hpp"

namespace tolcore::source_model {

// Lines end at "\n" alone and keep it; a "\r" stays part of its line. "a\nb" gives the offsets 0,
// 2, 3 and so two lines, "a\n" gives 0, 2 and so one.
std::shared_ptr<FileLines> FileLines::from_text(std::string text) {
    auto lines = std::make_shared<FileLines>();
    lines->text_ = std::move(text);
    const std::string& t = lines->text_;
    lines->starts_.reserve(t.size() / 32 + 2);
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= 0x80) lines->ascii_ = false;
        if (c == '\n') lines->starts_.push_back(i + 1);
    }
    // Line i runs from starts_[i] to starts_[i + 1], so the last line needs a closing offset. Text
    // that ends in a newline, or is empty, has it already.
    if (lines->starts_.back() != t.size()) lines->starts_.push_back(t.size());
    return lines;
}

// One item is one line, whatever newlines it holds or lacks, so the offsets follow the items and
// not the text.
std::shared_ptr<FileLines> FileLines::from_list(py::handle list) {
    if (!PyList_Check(list.ptr())) throw py::type_error("file_lines must be a list of str");
    auto lines = std::make_shared<FileLines>();
    Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(list.ptr(), i);
        if (!PyUnicode_Check(item)) throw py::type_error("file_lines must be a list of str");
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(item, &size);
        // A str with a lone surrogate has no UTF-8 form; Python's own error is passed on.
        if (!data) throw py::error_already_set();
        if (!PyUnicode_IS_ASCII(item)) lines->ascii_ = false;
        lines->text_.append(data, size_t(size));
        lines->starts_.push_back(lines->text_.size());
    }
    lines->list_ = py::reinterpret_borrow<py::object>(list);
    return lines;
}

std::shared_ptr<FileLines> FileLines::make_empty() {
    return std::make_shared<FileLines>();
}

// Takes a zero-based, half-open range and clamps it to the file: join(-1, 2) gives the first two
// lines, and an empty or reversed range an empty view.
std::string_view FileLines::join(long first, long last) const {
    long n = long(size());
    if (first < 0) first = 0;
    if (last > n) last = n;
    if (first >= last) return {};
    return std::string_view(text_).substr(starts_[first], starts_[last] - starts_[first]);
}

uint32_t FileLines::code_points(size_t index) const {
    // In ASCII text bytes and characters agree, so the offsets suffice. Otherwise the first
    // request counts the whole file once and later ones read the cache.
    if (ascii_) return uint32_t(starts_[index + 1] - starts_[index]);
    if (cps_.empty()) {
        cps_.resize(size());
        for (size_t i = 0; i < size(); ++i) cps_[i] = uint32_t(count_code_points(line(i)));
    }
    return cps_[index];
}

py::object FileLines::list() {
    if (!list_) {
        py::list result(size());
        for (size_t i = 0; i < size(); ++i) {
            std::string_view l = line(i);
            // "surrogatepass" lets encoded surrogates through instead of failing. PyList_SET_ITEM
            // takes over the reference, so it must not be released here.
            PyObject* s = pyutil::require(
                PyUnicode_DecodeUTF8(l.data(), Py_ssize_t(l.size()), "surrogatepass"));
            PyList_SET_ITEM(result.ptr(), Py_ssize_t(i), s);
        }
        list_ = std::move(result);
    }
    return list_;
}

std::string_view rstrip(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Steps back by whole code points, because Python also counts some multi-byte characters
        // as whitespace.
        size_t start = pyutil::utf8_start_before(text, end), len = 0;
        if (!pyutil::is_python_space(pyutil::decode_utf8_at(text, start, len))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view strip(std::string_view text) {
    text = rstrip(text);
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 0;
        if (!pyutil::is_python_space(pyutil::decode_utf8_at(text, i, len))) break;
        i += len;
    }
    return text.substr(i);
}

size_t count_code_points(std::string_view text) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted: "é" is the bytes C3 A9 and
    // adds one.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

std::string leading_indent(std::string_view text) {
    // The code tools' rule (lines split at "\n", "\r\n" and "\r"), on the engine's own UTF-8
    // text, line by line: a body's text is long and only its first lines decide.
    size_t start = 0;
    const size_t n = text.size();
    while (start < n) {
        size_t end = start;
        while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
        if (end < n) end += text[end] == '\r' && end + 1 < n && text[end + 1] == '\n' ? 2 : 1;
        std::string_view line = text.substr(start, end - start);
        size_t indent = code_tools::text::leading_space(line);
        // A line made of leading space alone decides nothing and the search moves on; if no line
        // has more, the indent is empty.
        if (indent < line.size()) return std::string(line.substr(0, indent));
        start = end;
    }
    return {};
}

// Gives at least one part: "a.b" splits into "a" and "b", "a." into "a" and "", and an empty name
// into one empty part.
std::vector<std::string> split_dotted(std::string_view name) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t dot = name.find('.', pos);
        if (dot == std::string_view::npos) {
            parts.emplace_back(name.substr(pos));
            return parts;
        }
        parts.emplace_back(name.substr(pos, dot - pos));
        pos = dot + 1;
    }
}

namespace {

// A cursor over the rest of a file's text, counting physical lines.
struct Cursor {
    std::string_view s;
    size_t i;
    long line;

    // Bounds-checked look-ahead, so callers can test for pairs and triple quotes at the end of the
    // text.
    bool at(size_t k, char c) const { return i + k < s.size() && s[i + k] == c; }
    void skip_comment() {
        while (i < s.size() && s[i] != '\n') ++i;
    }
    // Skips the string literal whose quote is at s[i]. A single-quoted string that reaches the
    // line end stops there. False when the text ends inside the literal.
    bool skip_string() {
        char q = s[i];
        // An empty string `""` fails the third test, so its second quote is taken as the closing
        // one.
        bool triple = at(1, q) && at(2, q);
        i += triple ? 3 : 1;
        while (i < s.size()) {
            char c = s[i];
            // A backslash hides the next character, so an escaped quote does not close the string.
            // An escaped newline is still a physical line and has to be counted.
            if (c == '\\') {
                if (at(1, '\n')) ++line;
                i += 2;
                continue;
            }
            if (c == '\n') {
                // The newline is left unread for the caller, which counts it and judges whether
                // the statement ends there.
                if (!triple) return true;
                ++line;
                ++i;
                continue;
            }
            if (c == q && (!triple || (at(1, q) && at(2, q)))) {
                i += triple ? 3 : 1;
                return true;
            }
            ++i;
        }
        return false;
    }
};

int bracket_step(char c) {
    switch (c) {
        case '(':
        case '[':
        case '{':
            return 1;
        case ')':
        case ']':
        case '}':
            return -1;
        default:
            return 0;
    }
}

}  // namespace

std::optional<long> find_body_start(const FileLines& lines, long def_line, size_t column) {
    if (def_line < 1 || size_t(def_line) > lines.size()) return std::nullopt;
    std::string_view rest = lines.join(def_line - 1, long(lines.size()));
    Cursor c{rest, std::min(column, rest.size()), def_line};
    int depth = 0;
    bool colon = false;
    while (c.i < c.s.size()) {
        char ch = c.s[c.i];
        if (!colon) {
            if (ch == '#') {
                c.skip_comment();
            } else if (ch == '\\' && c.at(1, '\n')) {
                c.i += 2;
                ++c.line;
            } else if (ch == '\n') {
                ++c.i;
                ++c.line;
            } else if (ch == '"' || ch == '\'') {
                if (!c.skip_string()) return std::nullopt;
            } else if (ch == ':' && depth == 0 && !c.at(1, '=')) {
                colon = true;
                ++c.i;
            } else {
                // Colons inside brackets, such as annotations, slices and lambda defaults, also
                // land here and are passed over.
                if (ch == ':' && c.at(1, '=')) ++c.i;  // the walrus's "="
                depth += bracket_step(ch);
                ++c.i;
            }
            continue;
        }
        if (ch == ' ' || ch == '\t' || ch == '\f' || ch == '\r') {
            ++c.i;
        } else if (ch == '#') {
            c.skip_comment();
        } else if (ch == '\\' && c.at(1, '\n')) {
            // A continuation: the statement follows on the colon's logical line.
            c.i += 2;
            ++c.line;
        } else if (ch == '\n') {
            // The line after the colon may itself be blank or a comment; it is returned without
            // being examined.
            return c.line + 1;
        } else {
            return def_line;
        }
    }
    return std::nullopt;
}

long logical_line_end(const FileLines& lines, long line, size_t column) {
    long last = long(lines.size());
    if (line < 1 || line > last) return line;
    std::string_view rest = lines.join(line - 1, last);
    Cursor c{rest, 0, line};
    int depth = 0;
    column = std::min(column, rest.size());
    while (c.i < c.s.size()) {
        char ch = c.s[c.i];
        if (ch == '#') {
            c.skip_comment();
        } else if (ch == '\\' && c.at(1, '\n')) {
            c.i += 2;
            ++c.line;
        } else if (ch == '\n') {
            // Depth can fall below zero when the line starts inside brackets opened earlier; the
            // surplus closers must not keep the scan going.
            if (depth <= 0) return c.line;
            ++c.i;
            ++c.line;
        } else if (ch == '"' || ch == '\'') {
            size_t start = c.i;
            bool closed = c.skip_string();
            // In `end""" + f(1)` with column 9, the quotes at 3 seem to open a string that runs
            // past the column. The restart happens at most once, since later strings start at or
            // after the column.
            if (start < column && c.i > column) {
                // The line began inside a string that an earlier line opened: start over at
                // the code itself.
                c = Cursor{rest, column, line};
                depth = 0;
                continue;
            }
            // An unclosed string swallows the remaining text, so the statement is taken to reach
            // the file's last line.
            if (!closed) return last;
        } else {
            depth += bracket_step(ch);
            ++c.i;
        }
    }
    return last;
}

}  // namespace tolcore::source_model
