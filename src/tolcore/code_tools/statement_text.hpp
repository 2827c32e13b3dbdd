// The text of some top-level statements of a module, with the file's own line numbers: the
// lines of every statement left out are emptied (their line ends kept), so the compiler takes
// the rest from the text as it takes a whole file, and its code counts the same lines.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::code_tools {

namespace py = pybind11;

// `text` with the lines of each statement of `body` (the top-level statements of its syntax
// tree) for which `keep` is false emptied. None when a statement left out shares a line with
// one that stays (`a = 1; b = 2`, or a line joined to the one before by a backslash): only
// the syntax tree can part them.
py::object text_of_statements(py::handle text, py::handle body, const std::vector<bool>& keep);

}  // namespace tolcore::code_tools
