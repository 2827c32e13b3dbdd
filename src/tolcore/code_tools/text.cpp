/*
 * Gives the scanners UTF-8 views of Python strings and the byte-level searches they run on them.
 * Offsets and sizes are in bytes, not characters, and the views own nothing, so the text behind
 * them must outlive them. Utf8 brings a str in and to_str makes a new one from the result.
 */
#include "tolcore/code_tools/text.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace tolcore::code_tools::text {

// Normally the view points into the UTF-8 form that the str itself caches, and no reference is
// taken, so the caller must keep `value` alive. Otherwise owner_ holds the encoded bytes.
Utf8::Utf8(py::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr()))
        pyutil::raise(PyExc_TypeError,
                      std::string(what) + " must be a str, not " + Py_TYPE(value.ptr())->tp_name);
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) {
        view_ = std::string_view(data, static_cast<std::size_t>(size));
        return;
    }
    // Strict encoding fails on a lone surrogate; its error must be cleared before the second
    // attempt, which writes U+D800 as the bytes ED A0 80.
    PyErr_Clear();
    owner_ = pyutil::require_new(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
    view_ = std::string_view(PyBytes_AS_STRING(owner_.ptr()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(owner_.ptr())));
}

py::str to_str(std::string_view utf8) {
    return py::reinterpret_steal<py::str>(pyutil::require(
        PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass")));
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            // Steps over the "\n" of a "\r\n" so that the pair ends one line: "a\r\nb\rc" gives
            // "a\r\n", "b\r" and "c".
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    // Text after the last line end forms a line of its own; a text that ends in a line end gets no
    // empty line after it.
    if (start < n) lines.push_back(text.substr(start));
    return lines;
}

std::size_t leading_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len = 1;
        // The decoder sets `len` to the character's width, so U+3000 advances the position by
        // three bytes.
        if (!pyutil::is_python_space(pyutil::decode_utf8_at(text, pos, len))) break;
        pos += len;
    }
    return pos;
}

bool is_blank(std::string_view text) {
    return leading_space(text) == text.size();
}

std::size_t count(std::string_view text, std::string_view needle) {
    // An empty needle would match without end in the loop below; the answer counts the gaps
    // between bytes.
    if (needle.empty()) return text.size() + 1;
    std::size_t found = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++found;
    return found;
}

std::size_t count(std::string_view text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

std::size_t rfind(std::string_view text, std::string_view needle) {
    const std::size_t m = needle.size();
    if (m == 0 || m > text.size()) return m == 0 ? text.size() : std::string_view::npos;
    const char first = needle[0];
    // Ends where a whole needle still fits, which keeps the comparison within the text. In four
    // double quotes, a needle of three gives a limit of 2, and the search finds position 1.
    std::size_t limit = text.size() - m + 1;  // candidates lie in [0, limit)
    while (limit > 0) {
        const void* hit = memrchr(text.data(), first, limit);
        if (!hit) break;
        const std::size_t pos = static_cast<const char*>(hit) - text.data();
        if (text.compare(pos, m, needle) == 0) return pos;
        // The failed candidate is left out of the next search, so the limit shrinks each time and
        // the loop ends.
        limit = pos;
    }
    return std::string_view::npos;
}

std::string_view without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace tolcore::code_tools::text
