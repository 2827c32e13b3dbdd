// Two attribute descriptors for Python classes (`support.descriptors`): a value computed once
// per instance and stored in it, and an attribute read on the class itself.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::support {

namespace py = pybind11;

// tolvane.tolcore.support.descriptors
py::module_ descriptors_module();

}  // namespace tolcore::support
