// The `api` package and its `api.service` package.
//
// Only the service enumerations come up with the package (the logger names its levels by
// them); every other module of the client is made on its first import, which the engine's
// start-up thread makes: a plain start loads no HTTP, TLS or JSON library for it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// tolvane.tolcore.api (package-like), with its `service` package; declares the lazy modules
// `core`, `http_transport`, `tls`, `service_objects` and `user_store`.
py::module_ api_package();

// tolvane.tolcore.api.service (package-like): `enums`, and `records` and `os_detect` on first
// read.
py::module_ api_service_package();

}  // namespace tolcore::api
