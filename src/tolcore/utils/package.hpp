// The `utils` package of tolcore.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils (package-like). Its modules are created by the units that own them (some
// of them by the code tools, whose modules Python also finds under `utils`); the package
// initialisation brings them up in order.
py::module_ utils_package();

}  // namespace tolcore::utils
