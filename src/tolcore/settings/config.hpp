// The per-project configuration base: BaseConfig, which a project's tolvane_config.py derives
// from.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings {

namespace py = pybind11;

// tolvane.tolcore.config
py::module_ config_module();

}  // namespace tolcore::settings
