// The test kinds that the engine's own test runs record in the test-mode context.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::diagnostics {

namespace py = pybind11;

// tolvane.tolcore.diagnostics.test_harness: `TestKind` and the shared `test_harness`.
py::module_ test_harness_module();

// The `TestKind` enumeration.
py::object test_kind_enum();

// The shared harness instance, read at the time of use.
py::object test_harness();

}  // namespace tolcore::diagnostics
