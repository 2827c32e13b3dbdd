// MINIMAL FORM of a neighbour of the engine that is not built yet, reached only through the
// seam (services.hpp) and replaced there by the real one: `PluginManager`, the integrations
// manager. Constructed with the engine, it has no plug-ins, so each hook the engine calls
// (`start`, `on_import`, `on_before_reload`, `on_after_reload`, `on_other_modified`) does
// nothing and the object-kind registry's `equality_comparers` adds no kind. Replaced by the
// framework integrations' manager.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core::standins {

namespace py = pybind11;

// A new minimal PluginManager for the engine `core`.
py::object plugin_manager(py::handle core);

}  // namespace tolcore::core::standins
