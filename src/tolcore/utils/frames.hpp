// Frame utilities (`utils.frames`): walking a frame's callers, the main thread's frame, the IDE
// debugger's frames, the write-back of a frame's locals, and a module body run below no frame.
//
// The engine's own debugger bridge is C++ and runs in no Python frame, so "a frame of the
// bridge" never occurs: only the debugger back end's own folders mark debugger frames.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.frames
py::module_ frames_module();

bool is_debugger_frame(py::handle frame);
bool is_pydevd_suspend_frame(py::handle frame);
// The innermost frame of the main thread that is not a debugger frame.
py::object get_main_frame();
// Copies frame.f_locals back into the frame's variables; names missing there become unbound.
void locals_to_fast(py::handle frame);

// Runs a module body's `code` in `globals` below none of the calling thread's frames, as the
// interpreter runs its main module: `inspect.stack()`, `traceback.print_stack()` and a
// warning's stack level find the body's frame at the bottom (python3 names a warning that
// reaches past it `sys:1`), not the launcher, the import machinery or the engine's thread.
void exec_below_nothing(py::handle code, py::handle globals);

}  // namespace tolcore::utils
