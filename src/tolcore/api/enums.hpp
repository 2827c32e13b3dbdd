// The service enumerations: the engine's log levels and the operating-system kinds.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Declares tolvane.tolcore.api.service.enums, made on its first import or need (the enumeration
// library is not loaded at start).
void declare_service_enums_module();

// tolvane.tolcore.api.service.enums
py::module_ service_enums_module();

// LogLevel.<name>, e.g. log_level("MSG").
py::object log_level(const char* name);

}  // namespace tolcore::api
