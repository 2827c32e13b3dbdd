// The engine's settings in force: the project's configuration (`load_config`, from
// tolvane_config.py in the current directory, or a plain BaseConfig) and the record
// `EffectiveSettings` of the two flags that both the configuration and the environment can set,
// `full_reload_on_desync` and `verbose`: the configuration wins unless its value is None.
//
// A configuration file that fails (its code raises, it has a syntax error, it defines no
// `Config`, `Config()` raises, or its `watched_paths` or `ignored_paths` is not a list of globs)
// is the user's error: the traceback in red, the hook notice, exit code 1.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// The project's configuration object.
py::object load_config();

// Adds EffectiveSettings and load_config to the engine module `m`.
void add_effective_settings(py::module_& m);

}  // namespace tolcore::core
