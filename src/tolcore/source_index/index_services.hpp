// What the source index uses of the subsystems above it, behind one small interface: the
// engine locator, the diagnostics test context and the test harness. Nothing else in the folder
// includes them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::source_index::index_services {

namespace py = pybind11;

// The engine's source index: the `source_index` of the engine that the engine locator returns;
// RuntimeError "Core not ready" while there is no engine.
py::object engine_source_index();
// The same, or None while no engine is published.
py::object published_source_index();

// The test hook `fail_source_processing` of the current test context is set.
bool source_processing_must_fail();

// A deferred module's model is being built from the text it ran, the file's first need of it
// (its first save, or a look-up by a module that imports it): one log record, and the path in
// the test harness's `deferred_builds`.
void on_deferred_build(const std::string& path);

}  // namespace tolcore::source_index::index_services
