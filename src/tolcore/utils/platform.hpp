// Platform facts: the platform kind, one test per kind, the path separator and the signals that
// the engine takes over. Computed once, when the module is created.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.platform
py::module_ platform_module();

// The signals that the engine takes over here, as the numbers of the interpreter's `_signal`:
// what HANDLED_SIGNALS holds as members of the signal module's enumeration, without that module
// and the enumeration library (neither is loaded at a plain start).
py::list handled_signal_numbers();

// The module's current `__platform__` equals `kind`.
bool platform_is(const char* kind);

}  // namespace tolcore::utils
