// MINIMAL FORMS of neighbours of the engine that are not built yet, reached only through the
// seam (services.hpp) and replaced there by the real ones:
//
// - The web service's start-up registration: there is no service, so the start-up thread
//   records that at DEBUG and leaves the engine's `run` empty. Replaced by the web-service
//   client's account store, account and run.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core::standins {

namespace py = pybind11;

// The start-up registration when there is no web service.
void register_run_without_service(py::handle core);

}  // namespace tolcore::core::standins
