// Text helpers of the source-text scanners: Python strings viewed as UTF-8, lines split where the
// interpreter's tokenizer splits them, and runs of Python whitespace (the code-point decoding and
// the whitespace rule itself are pyutil/utf8.hpp's).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolcore::code_tools::text {

namespace py = pybind11;

// The UTF-8 form of a Python str. Lone surrogates (which strict UTF-8 refuses) travel as
// "surrogatepass" bytes, and to_str turns them back.
class Utf8 {
public:
    // Raises TypeError naming `what` when `value` is not a str.
    Utf8(py::handle value, const char* what);
    std::string_view view() const { return view_; }

private:
    py::object owner_;
    std::string_view view_;
};

py::str to_str(std::string_view utf8);

// Lines with their line ends kept, split at "\n", "\r\n" and "\r" only: the tokenizer's rule.
// An empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Number of bytes of leading whitespace (str.isspace characters).
std::size_t leading_space(std::string_view text);
bool is_blank(std::string_view text);

// Non-overlapping occurrences counted from the left, as str.count does.
std::size_t count(std::string_view text, std::string_view needle);
std::size_t count(std::string_view text, char c);

// Position of the last occurrence of `needle` (non-empty), or npos: string_view::rfind, with
// memrchr to skip to candidates, since the scanners run it over every line.
std::size_t rfind(std::string_view text, std::string_view needle);

// `text` without its trailing line-end characters ("\n" and "\r").
std::string_view without_line_end(std::string_view text);

}  // namespace tolcore::code_tools::text
