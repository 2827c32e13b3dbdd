// The `api` package and its `api.service` package.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// tolvane.tolcore.api (package-like), with its `service` package.
py::module_ api_package();

// tolvane.tolcore.api.service (package-like), with its `enums` module.
py::module_ api_service_package();

}  // namespace tolcore::api
