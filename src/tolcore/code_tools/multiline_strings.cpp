#include "tolcore/code_tools/multiline_strings.hpp"

#include "tolcore/code_tools/text.hpp"
#include "tolcore/pyutil/errors.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolcore::code_tools {

namespace {

constexpr std::array<std::string_view, 2> kDelimiters = {"\"\"\"", "'''"};
constexpr std::string_view kEscapedNewline = "\\n";

// Piece texts go without their line ends: the tokenizer reads "\r\n" and "\r" as line ends
// like "\n", so a carriage return left in a piece would become one more newline in the value.
class Splitter {
public:
    // The rewritten line, or nothing when the line stays as it is.
    std::optional<std::string> rewrite(std::string_view line) {
        if (!leading_.empty() && line.find(leading_) != std::string_view::npos) {
            leading_ = {};
            return std::nullopt;
        }
        for (std::string_view q : kDelimiters) {
            const std::size_t last = text::rfind(line, q);
            if (last == std::string_view::npos) continue;
            const std::string_view before = line.substr(0, last);
            if (open_.empty() && text::is_blank(before)) {
                leading_ = q;  // a docstring or a bare string statement: never rewritten
                return std::nullopt;
            }
            if (text::count(before, q) % 2 != 0) continue;
            if (open_.empty()) {
                // Quote characters in front of the delimiter mean it stands inside an
                // ordinary string.
                if (text::count(before, '"') % 2 != 0 || text::count(before, '\'') % 2 != 0)
                    continue;
                return open_piece(line, q);
            }
            // Inside an open string its text is not code: the other triple quote and lone
            // quote characters (an apostrophe in "isn't") belong to the string's value.
            if (q != open_) continue;
            return close_piece(line);
        }
        if (!open_.empty()) return middle_piece(line);
        return std::nullopt;
    }

private:
    std::string open_piece(std::string_view line, std::string_view q) {
        open_ = q;
        const std::size_t start = line.find(q);
        std::string out(line.substr(0, start));
        out += '(';
        out += q;
        out += text::without_line_end(line.substr(start + q.size()));
        out += kEscapedNewline;
        out += q;
        out += '\n';
        return out;
    }

    std::string close_piece(std::string_view line) {
        const std::size_t end = line.find(open_);
        const std::string_view content = text::without_line_end(line.substr(0, end));
        std::string out;
        if (!content.empty()) {
            out += open_;
            out += content;
            out += open_;
        }
        out += ')';
        out += line.substr(end + open_.size());
        open_ = {};
        return out;
    }

    std::string middle_piece(std::string_view line) const {
        std::string out(open_);
        out += text::without_line_end(line);
        out += kEscapedNewline;
        out += open_;
        out += '\n';
        return out;
    }

    std::string_view open_;     // delimiter of a string opened within a line
    std::string_view leading_;  // delimiter of a string that began its line
};

}  // namespace

void split_multiline_strings(py::handle lines) {
    if (!PyList_Check(lines.ptr())) pyutil::raise(PyExc_TypeError, "lines must be a list of str");
    Splitter splitter;
    // The list is read afresh at each step: it is ours to change, not to cache.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.ptr()); ++i) {
        py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(lines.ptr(), i));
        text::Utf8 line(item, "every line");
        if (auto rewritten = splitter.rewrite(line.view()))
            PyList_SetItem(lines.ptr(), i, text::to_str(*rewritten).release().ptr());
    }
}

}  // namespace tolcore::code_tools
