// The `support` package of tolcore: a plain container of modules of general use.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::support {

namespace py = pybind11;

// tolvane.tolcore.support (package-like). Its body creates none of its modules and defines no
// names: each module is created by the unit that owns it, from the package start.
py::module_ support_package();

}  // namespace tolcore::support
