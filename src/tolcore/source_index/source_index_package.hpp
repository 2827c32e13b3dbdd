// tolvane.tolcore.source_index (package-like): module nodes, module symbol tables, import nodes,
// the sources cache, the index; its submodule line_mapping is made in line_mapping.hpp.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_index {

pybind11::module_ source_index_module();

}  // namespace tolcore::source_index
