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

// Whether the calling thread's launcher (the frames of tolvane's `__main__.py`) was started by
// another program's code that goes on once the run returns (`python3 -m cProfile -m tolvane`,
// `-m trace`, `coverage run -m tolvane`), rather than as the interpreter's main program: below
// the launcher stand other frames than runpy's two that `python3 -m` puts there, or than the one
// of a console script that calls it. A debugger's frames there (pdb's, the IDE back end's) are
// no such program: it would start the launcher again, or ends the process itself.
bool launcher_run_by_another_program();

// Runs a module body's `code` in `globals` below none of the calling thread's frames, as the
// interpreter runs its main module: `inspect.stack()`, `traceback.print_stack()` and a
// warning's stack level find the body's frame at the bottom (python3 names a warning that
// reaches past it `sys:1`), not the launcher, the import machinery or the engine's thread.
void exec_below_nothing(py::handle code, py::handle globals);

}  // namespace tolcore::utils
