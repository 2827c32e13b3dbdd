// The `api` package and its `api.service` package.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// tolvane.tolcore.api (package-like); brings up its modules.
py::module_ api_package();

// tolvane.tolcore.api.service (package-like): its modules are bound as its attributes.
py::module_ service_package();

}  // namespace tolcore::api
