// The level operations of `Logger` (`debug` ... `critical`) and `log`, as fast methods. They are
// called everywhere and mostly below the level, so they bind their arguments by hand and reach
// the level check before anything else; a failure raises what pybind11 would raise for it.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/classes.hpp"

namespace tolcore::utils {

namespace py = pybind11;

// Adds debug, info, warning, error, critical and log to the class being built in `module`.
void add_log_methods(pyutil::ClassBuilder& logger_class, py::handle module);

}  // namespace tolcore::utils
