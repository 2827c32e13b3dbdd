// The code-object tree: one node per code object of a compiled module, each knowing its parent,
// its children and every node below it (ordered by first line), with a dotted full name.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::code_tools {

namespace py = pybind11;

// Declares the class CodeNode in the code-object module, made on first use (the record
// machinery costs at start).
void add_code_node(py::module_& module);

}  // namespace tolcore::code_tools
