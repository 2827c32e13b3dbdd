// `FrameInstrumenter`: the object through which the engine prepares watched code for frame
// restarts. The engine makes one, with the debugger bridge, only when a debugger back end is
// active. It carries the constants of the instrumented-code contract (`mode_var`, `sys_var`,
// `mementos_var`, `indent`, the nested `FrameMode`), and its set-up puts the memento providers
// and `sys` into builtins (`__create_function_mementos__`, `__create_module_mementos__`,
// `__create_class_mementos__`, `__zt_sys__`) and subscribes `handle_frame_exit` to the bridge's
// frame-exit callables.
//
// Mementos: each provider asks every active plug-in for the state to take around a function,
// module or class frame; the bridge reports each frame's end once (not at a caught exception,
// not at a generator's yield), and `handle_frame_exit` cleans its mementos up then.
//
// Its other operations are the prologues (prologues.hpp), the passes (instrumentation.hpp),
// module injection (`inject_module`, injection.cpp) and the jump (`jump_to_handler`, jump.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

py::object make_frame_instrumenter_class(py::module_& m);

// FrameInstrumenter.handle_frame_exit: the frame has ended; its mementos are cleaned up.
void handle_frame_exit(py::handle instrumenter, py::handle frame);

// Restores each memento of a list, in order.
void restore_mementos(py::handle mementos);

// injection.cpp and jump.cpp
py::object inject_module(py::handle instrumenter, py::handle module_symbol, py::handle tree);
void jump_to_handler(py::handle instrumenter, py::handle live_frame);

}  // namespace tolcore::frame_reload
