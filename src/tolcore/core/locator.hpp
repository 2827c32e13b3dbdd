// The engine locator: the one way components reach the engine, which publishes itself in
// `builtins` under the product's engine name. The engine itself is never cached: every question
// reads builtins.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/core/core_package.hpp"

namespace tolcore::core {

namespace py = pybind11;

// tolvane.tolcore.core.locator: `EngineLocator` and its one instance `engine_locator`.
py::module_ locator_module();

// The published engine, or RuntimeError "Core not ready".
py::object engine();

// An engine is published (the slot exists and is not None).
bool engine_ready();

// The published engine, or None: one read of builtins where a caller asks both questions.
py::object published_engine();

}  // namespace tolcore::core
