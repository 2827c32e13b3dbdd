// tolvane.tolcore.source_model: spans, symbols, the node classes and their registry, as Python
// sees them.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_model {

// The module, made on first use.
pybind11::module_ source_model_module();

}  // namespace tolcore::source_model
