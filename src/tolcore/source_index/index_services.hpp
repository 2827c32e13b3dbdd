// What the source index uses of the subsystems above it, behind one small interface: the
// engine locator and the diagnostics test context. Nothing else in the folder includes them.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_index::index_services {

namespace py = pybind11;

// The engine's source index: the `source_index` of the engine that the engine locator returns;
// RuntimeError "Core not ready" while there is no engine.
py::object engine_source_index();

// The test hook `fail_source_processing` of the current test context is set.
bool source_processing_must_fail();

}  // namespace tolcore::source_index::index_services
