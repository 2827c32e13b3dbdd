// The command-line module: shell_start and the command classes.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// tolvane.tolcore.cli
py::module_ cli_module();

}  // namespace tolcore::cli
