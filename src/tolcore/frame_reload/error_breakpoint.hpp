// Error breakpoints: when a restarted frame's new code fails, the failure is shown to the user
// and the debugger is made to stop the frame's thread, parked in its prologue's sleep loop, at a
// temporary breakpoint on the first line of the frame's definition. A daemon thread removes
// the breakpoint again once the debugger has hit it (or after the bridge's time limit).
//
// `ErrorBreakpoint`, the base of the four handler classes, has two class operations:
//   add()            sets the error breakpoint of the current live frame and returns it
//   on_error(exc)    reports a failure of new frame code and parks the frame there
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

py::object make_error_breakpoint_class(py::module_& m);

// The same park when the frame's new code cannot be found: `text` is shown in place of a
// traceback.
void report_missing_code(py::handle cls, py::handle text);

}  // namespace tolcore::frame_reload
