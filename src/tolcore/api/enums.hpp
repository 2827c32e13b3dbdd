// The service enumerations: the engine's log levels and the operating-system kinds.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// tolvane.tolcore.api.service.enums
py::module_ service_enums_module();

// LogLevel.<name>, e.g. log_level("MSG").
py::object log_level(const char* name);

}  // namespace tolcore::api
