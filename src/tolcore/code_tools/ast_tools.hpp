// Syntax-tree utilities: source text to an interpreter syntax tree, its statement list, the
// children of a node, and one line number stamped onto every node of a tree.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::code_tools {

namespace py = pybind11;

// tolvane.tolcore.utils.ast_tools
py::module_ ast_tools_module();

// The tree the compiler builds for `source` when asked for a syntax tree only.
py::object parse(py::handle source, py::handle filename, py::handle mode);
py::object parse(py::handle source);

// The top-level statements of `source` parsed in "exec" mode.
py::list parse_body(py::handle source);

// The nodes directly below `node`, as ast.iter_child_nodes gives them (field by field, the
// nodes of a list field in order), without the pure-Python `ast` layer.
py::list child_nodes(py::handle node);

// Writes `lineno` onto every node reachable from `tree`, children first; returns `tree`.
py::object set_line_numbers(py::handle tree, long lineno);

// A copy of a parsed tree whose located nodes (those with a line) all carry `lineno`, columns
// kept; nodes that have no fields of their own set (the parser's shared context nodes) are
// shared. Faster than parsing the tree's text again, for a tree placed many times.
py::object located_copy(py::handle tree, long lineno);

}  // namespace tolcore::code_tools
