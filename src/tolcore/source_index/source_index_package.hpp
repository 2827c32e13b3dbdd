// tolvane.tolcore.source_index (package-like): module nodes, module symbol tables, import nodes,
// the sources cache, the index; its submodule line_mapping is made in line_mapping.hpp. The
// index and the cache are bound with the package; the node classes when first read or needed.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_index {

pybind11::module_ source_index_module();

// The node and table classes, bound on their first need: a start that builds no model binds
// none of them, nor the source model's classes they derive from. Every place that makes a
// module node or table calls this first (the GIL held).
void need_node_classes();

}  // namespace tolcore::source_index
