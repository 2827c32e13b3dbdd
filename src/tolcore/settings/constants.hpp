// Product constants: endpoints, folder and file names, message texts and the logo.
//
// Other units read them by attribute access on the module at the time of use, so a value
// rebound at run time is seen by the next reader.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings {

namespace py = pybind11;

// tolvane.tolcore.constants
py::module_ constants_module();

// The file name of PROJECT_CONFIG_FILE as the module makes it, for what is built at the start,
// before anything can rebind the constant (the path object costs pathlib's import).
inline constexpr const char* kProjectConfigFileName = "tolvane_config.py";

// constants.<name>, read now.
py::object constant(const char* name);

// USER_SETTINGS_DIR as it stands: the module's value once it was read or rebound, else the text
// it is made from (which needs no pathlib). Raises RuntimeError when the process has no home.
py::object user_settings_dir();

// Whether a service address (a URL or a crash-report DSN) names a service that can be reached.
// The built-in addresses lie under the reserved `.invalid` domain, which never resolves: for
// them, as for an empty address, nothing is sent and no host is looked up.
bool names_a_service(py::handle address);

}  // namespace tolcore::settings
