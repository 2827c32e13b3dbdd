// The debugger bridge's module, `pydevd_bridge`: `Breakpoint`, `BreakpointNotFound`,
// `DebuggerHook` and `PydevdBridge`. It is made on its first import only, which happens when a
// debugger back end is active as the engine is built: a run without a debugger never loads it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger {

namespace py = pybind11;

// Declares the lazy submodule (the package's composition point calls it).
void declare_bridge_module();

// tolvane.tolcore.pydevd_bridge, made now when it is not made yet.
py::module_ bridge_module();

}  // namespace tolcore::debugger
