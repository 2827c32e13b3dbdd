// MINIMAL FORMS of neighbours of the engine that are not built yet, reached only through the
// seam (services.hpp) and replaced there by the real ones:
//
// - `PluginManager`, the integrations manager: constructed with the engine, it has no plug-ins,
//   so each hook the engine calls (`start`, `on_import`, `on_before_reload`, `on_after_reload`,
//   `on_other_modified`) does nothing and the object-kind registry's `equality_comparers` adds
//   no kind. Replaced by the framework integrations' manager.
// - The web service's start-up registration: there is no service, so the start-up thread
//   records that at DEBUG and leaves the engine's `run` empty. Replaced by the web-service
//   client's account store, account and run.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core::standins {

namespace py = pybind11;

// A new minimal PluginManager for the engine `core`.
py::object plugin_manager(py::handle core);

// The start-up registration when there is no web service.
void register_run_without_service(py::handle core);

}  // namespace tolcore::core::standins
