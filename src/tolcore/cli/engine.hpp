// What the command line takes from the engine core, looked up at the time of use: loading the
// engine module runs the project's configuration, which `help` must never do.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// The engine class `Core` (its first use loads the project's configuration).
py::object engine_class();

// The engine's source loader for the program's main module.
py::object watched_source_loader_class();

// ReportedError(message) and UserError(exception) of the engine's error kinds.
py::object reported_error_class();
py::object reported_error(py::handle message);
py::object user_error(py::handle exception);

}  // namespace tolcore::cli
