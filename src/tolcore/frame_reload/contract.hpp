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
// A builtins flag, true once the engine has restarted a frame in this process: until then no
// function frame is in a mode, and the function prologue, which runs at every call, does not
// look for one (reading a function's locals makes the interpreter build its frame object).
inline constexpr const char* kRestartedVar = "__zt_restarted__";

inline constexpr const char* kRestart = "Restart";
inline constexpr const char* kDrop = "Drop";
inline constexpr const char* kStale = "Stale";

// The mode variable's name is among the code object's constants.
bool is_instrumented_code(py::handle code);

}  // namespace tolcore::frame_reload
