// `api.service.os_detect`: `get_os_type`, the operating-system kind the machine description
// reports. The engine runs on Linux only, so the answer is fixed: `OsType.Linux`.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.service.os_detect.
void declare_os_detect_module();

// tolvane.tolcore.api.service.os_detect, made now if it is not made yet.
py::module_ os_detect_module();

}  // namespace tolcore::api
