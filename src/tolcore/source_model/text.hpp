// Source text of one file as the source model sees it: the lines, shared by every span of the
// file, and the small scans that the line model needs (Python whitespace, indentation, the end
// of a definition header, the end of a logical line).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolcore::source_model {

namespace py = pybind11;

// The lines of one file, each with its line end, held once. The text is kept as UTF-8 with the
// lines contiguous, so any run of lines is a substring. The Python list is made on first use
// (or is the list the lines were made from) and is then always the same object.
class FileLines {
public:
    // Splits at "\n" only, as the syntax tree counts lines of decoded source.
    static std::shared_ptr<FileLines> from_text(std::string text);
    // Takes the elements of a list of str as the lines; the list itself is kept.
    static std::shared_ptr<FileLines> from_list(py::handle list);
    static std::shared_ptr<FileLines> make_empty();

    size_t size() const { return starts_.size() - 1; }
    // Lines [first, last) (0-based, clamped like a Python slice of non-negative bounds).
    std::string_view join(long first, long last) const;
    std::string_view line(size_t index) const { return join(long(index), long(index) + 1); }
    const std::string& text() const { return text_; }
    // Code points of one line, its line end included.
    uint32_t code_points(size_t index) const;
    // The Python list of the lines.
    py::object list();
    // The same lines (as list equality compares them).
    bool equals(const FileLines& other) const {
        return this == &other || (text_ == other.text_ && starts_ == other.starts_);
    }

private:
    std::string text_;
    std::vector<size_t> starts_{0};
    mutable std::vector<uint32_t> cps_;
    bool ascii_ = true;
    py::object list_;
};

// Python's str.rstrip() and str.strip() without argument.
std::string_view rstrip(std::string_view text);
std::string_view strip(std::string_view text);
// The leading whitespace of the first line that is not blank; "" when there is none (the code
// tools' leading_indent, on UTF-8 text).
std::string leading_indent(std::string_view text);
size_t count_code_points(std::string_view text);

// Splits a dotted name at every "." (a name without dots gives one part, "" gives [""]): the
// runtime utilities' split_dotted, on the engine's own C++ strings.
std::vector<std::string> split_dotted(std::string_view name);

// Where the body of a definition whose keyword stands at (def_line, byte column) begins: the
// line after the line that ends the header, or def_line itself when something other than a
// comment follows the header's colon on its logical line. Brackets, braces and parentheses are
// tracked; strings, comments and line continuations are skipped. None when no colon is found.
std::optional<long> find_body_start(const FileLines& lines, long def_line, size_t column);

// The last line of the logical line in which the code at (line, byte column) stands, tracking
// brackets from the start of that physical line (from the column when the line begins inside a
// string that an earlier line opened).
long logical_line_end(const FileLines& lines, long line, size_t column);

}  // namespace tolcore::source_model
