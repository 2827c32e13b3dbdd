// Source-line scanning that is not misled by triple-quoted literals running over several lines:
// a bracket-depth counter, the indentation of a text, a tracker of open triple-quoted strings,
// and re-indenting that leaves the lines inside such strings alone.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace tolcore::code_tools {

namespace py = pybind11;

// tolvane.tolcore.utils.source_text
py::module_ source_text_module();

// Follows, line by line, whether a string delimited by `delimiter` is open. `in_string`: opened
// after other code on its line; `in_leading_string`: its delimiter was the first text of its line.
struct TripleQuoteTracker {
    std::string delimiter;
    bool in_string = false;
    bool in_leading_string = false;

    void feed(std::string_view line);
};

// The leading whitespace of the first line that is not blank; "" when there is none.
py::str leading_indent(py::handle text);

// Every line prefixed with `indent`, except lines that begin inside a string opened after other
// code on an earlier line. An empty input gives [indent] (and `indent` for the text form).
py::list indent_lines(py::handle lines, py::handle indent);
py::str indent_source(py::handle text, py::handle indent);

}  // namespace tolcore::code_tools
