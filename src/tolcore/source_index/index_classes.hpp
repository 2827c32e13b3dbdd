// The Python classes of the source index, as tolvane.tolcore.source_index's body binds them, in
// this order: the import nodes, the module node with its span and symbol table, the index.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_index {

namespace py = pybind11;

// ImportNode, ImportFromNode and ImportedName; the first two enter NODE_CLASSES.
void bind_import_classes(py::module_& m);
// ModuleNode, ModuleNode.SpanType and ModuleNode.SymbolType; the module node enters
// NODE_CLASSES for the syntax class of a module.
void bind_module_node_classes(py::module_& m);
// SourceIndex.
void bind_index_class(py::module_& m);

}  // namespace tolcore::source_index
