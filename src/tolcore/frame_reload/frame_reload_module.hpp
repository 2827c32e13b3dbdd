// The frame-reload module (tolvane.tolcore.frame_reload): every type of frame reloading, and
// the names through which instrumented code calls back into the engine, which importing it
// places into builtins: the four handler classes (`__function_frame_reload_handler__`,
// `__method_frame_reload_handler__`, `__module_frame_reload_handler__`,
// `__class_frame_reload_handler__`), `__ReturnFromModule__` and `__zt_sleep__`. The memento
// providers and `__zt_sys__` follow when a frame instrumenter is made.
//
// It is made on its first import (a run without a debugger never imports it): the engine
// imports it when it builds the frame instrumenter, the debugger bridge when it needs the
// instrumenter's constants.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

// Declares the lazy module (the package does this at its start).
void declare_frame_reload_module();

// The module, made now when it is not made yet.
py::module_ frame_reload_module();

}  // namespace tolcore::frame_reload
