// The public engine settings: `env`, read once from the environment when the package starts,
// and its classes PubEnv and Ide. The start reads the values alone; the settings library, its
// classes and the tree `env` come up on the first read of one of them, holding those values.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings {

namespace py = pybind11;

// tolvane.tolcore.environ
py::module_ environ_module();

// The settings: the tree `env` once it is made, else the values read at the start (the same
// attributes); read them at the time of use.
py::object env();

}  // namespace tolcore::settings
