// Rewrites a triple-quoted literal that is opened after other code on its line and runs over
// several lines into a parenthesised run of one-line literals, one per line, so that the lines
// can be re-indented one by one while the line count and the string's value stay the same.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::code_tools {

namespace py = pybind11;

// `lines`: a list of str, normally with their line ends; rewritten in place.
void split_multiline_strings(py::handle lines);

}  // namespace tolcore::code_tools
