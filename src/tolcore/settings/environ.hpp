// The public engine settings: `env`, read once from the environment when the package starts,
// and its classes PubEnv and Ide.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings {

namespace py = pybind11;

// tolvane.tolcore.environ
py::module_ environ_module();

// The settings object `env`; read its attributes at the time of use.
py::object env();

}  // namespace tolcore::settings
