// The four places of the debugger back end that the bridge replaces for the rest of the process,
// each installed once by the bridge's construction, in this order:
//   patch_frame_description    the IDE's view of a suspended stack leaves out the engine's,
//                              the back end's and the import machinery's frames, and ends at
//                              the first module body called from a function
//                              (stack_description.cpp)
//   patch_breakpoints_changed  a change of the breakpoint table is logged, once per change
//   patch_trace_dispatch       the frame-exit callbacks run when a traced frame ends
//                              (frame_exit.cpp)
//   patch_log                  the back end's own error and warning output is silenced
// Back-end names are looked up when installing; a missing one raises into the construction.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger {

namespace py = pybind11;

void patch_frame_description(py::object bridge);
void patch_breakpoints_changed(py::object bridge);
void patch_trace_dispatch(py::object bridge);
void patch_log(py::object bridge);

// FrameInstrumenter of frame reloading, whose class attributes name the instrumented-code contract.
py::object frame_instrumenter_class();

}  // namespace tolcore::debugger
