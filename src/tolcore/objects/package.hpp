// The object-model package: its modules' export lists, in module order, are its namespace,
// from which the kind registry takes the built-in kinds.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// tolvane.tolcore.objects (package-like), with its modules.
py::module_ objects_package();

}  // namespace tolcore::objects
