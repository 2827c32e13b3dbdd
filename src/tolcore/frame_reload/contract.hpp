// The instrumented-code contract: the names that generated prologues use and that the engine
// writes into frames, and the modes a frame can be in. Instrumented code is recognised by the
// mode variable's name among its constants: every prologue holds it as a literal.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

inline constexpr const char* kModeVar = "__zt_mode__";
inline constexpr const char* kSysVar = "__zt_sys__";
inline constexpr const char* kMementosVar = "__mementos__";
inline constexpr const char* kResultVar = "__zt_result__";
inline constexpr const char* kIndent = "    ";

inline constexpr const char* kRestart = "Restart";
inline constexpr const char* kDrop = "Drop";
inline constexpr const char* kStale = "Stale";

// The mode variable's name is among the code object's constants.
bool is_instrumented_code(py::handle code);

}  // namespace tolcore::frame_reload
