// The web-service client's one door to the layer above it: the test-mode context
// (diagnostics), which test runs use to shorten the token lifetimes, to move the account store
// and to send empty bodies. Nothing else in api/ includes diagnostics/.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api::api_services {

namespace py = pybind11;

// A fresh test-mode context from the current factory.
py::object test_context();

// test_context().hooks.<slot>: None outside test runs.
py::object test_hook(const char* slot);

}  // namespace tolcore::api::api_services
