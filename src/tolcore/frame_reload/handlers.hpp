// The frame-reload handlers: the four classes that instrumented code calls from its prologue
// when its frame restarts (builtins `__method_frame_reload_handler__`,
// `__function_frame_reload_handler__`, `__module_frame_reload_handler__`,
// `__class_frame_reload_handler__`). Calling one runs its `__new__`, which finds the frame's
// new code, runs it on the frame's own thread and returns a `HandlerResult(ret, error)` in
// place of an instance. The handlers are C++: the frame that called one is the current Python
// frame.
//
// A failure of the new code never unwinds the user's frame: it is reported with an error
// breakpoint (error_breakpoint.hpp) and becomes the result's `error`, and the prologue parks
// the frame. So is new code that cannot be found (its definition was removed). A module body
// restarts in the live module's own namespace; a class body in a fresh one, merged into the
// running class body's namespace with a class cell that the class made will fill.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

py::object make_handler_result_class(py::module_& m);

// The four handler classes, derived from ErrorBreakpoint, in the order of their builtins names.
py::object make_method_handler_class(py::module_& m, py::handle error_breakpoint);
py::object make_function_handler_class(py::module_& m, py::handle error_breakpoint);
py::object make_module_handler_class(py::module_& m, py::handle error_breakpoint);
py::object make_class_handler_class(py::module_& m, py::handle error_breakpoint);

// The user frame that called the handler: the first frame outward of the current one whose
// code is not the frame-reload module's own (its operations are C++: the current frame
// itself), or None.
py::object find_caller_frame();

// `__zt_sleep__`: one pause of 0.1 s, the interpreter let go meanwhile.
void park_sleep();

}  // namespace tolcore::frame_reload
