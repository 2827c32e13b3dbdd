// The `utils` package of tolcore.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils (package-like; its submodules are created by the units that own them).
py::module_ utils_package();

// The package and every other module of it (colours, word lists, anonymiser, logger, polling).
void utils_modules();

}  // namespace tolcore::utils
