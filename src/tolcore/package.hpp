// The package body of tolvane.tolcore, run by the module's init function: the one place where
// the engine's modules are brought up, in dependency order.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore {

namespace py = pybind11;

// Brings up every submodule and binds the command line's public names in the package.
void package_body(py::module_& package);

}  // namespace tolcore
