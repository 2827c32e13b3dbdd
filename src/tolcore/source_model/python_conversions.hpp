// Conversions between the source model's C++ objects and what Python sees of them: node objects,
// the node classes that build's class filter names, and path arguments.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "tolcore/pyutil/paths.hpp"
#include "tolcore/source_model/nodes.hpp"

namespace tolcore::source_model {

namespace py = pybind11;

// The Python object of a node. A node Python holds keeps its module node, and with it the
// whole tree, alive.
py::object wrap(const BaseAstNode::Ptr& node);
py::object wrap(BaseAstNode* node);
py::list wrap_all(const std::vector<BaseAstNode::Ptr>& nodes);
// The C++ node of a Python node object.
BaseAstNode::Ptr unwrap(py::handle node);
// The node kind that a Python node class stands for (for build's class filter).
std::optional<KindMask> kind_mask(py::handle classes);
// Records the Python class of a node kind (done as the classes are made).
void record_node_class(py::handle cls, NodeKind kind);
// The text of a path argument (str or path-like), and a pathlib.Path of a text.
using pyutil::make_path;
using pyutil::path_text;

}  // namespace tolcore::source_model
