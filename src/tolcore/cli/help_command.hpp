// The command "help" (also "-h"): the version and the visible commands with their help lines,
// coloured, on standard output.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds HelpCommand, a kind of Command, and returns it.
py::object add_help_command(py::module_& m);

}  // namespace tolcore::cli
