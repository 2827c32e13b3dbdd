// The `diagnostics` package: the test-mode context, the test kinds and the crash-report wrapper.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::diagnostics {

namespace py = pybind11;

// tolvane.tolcore.diagnostics (package-like); brings up its modules.
py::module_ diagnostics_package();

}  // namespace tolcore::diagnostics
