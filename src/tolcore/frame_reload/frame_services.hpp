// Frame reloading's one seam to the layers above it: the debugger bridge (the engine's
// `debugger`, looked up at each use) with its breakpoint record and its commands, the debugger
// back end's wait loop that runs work on a held thread, and the diagnostics' test hooks. Every
// other unit of frame_reload/ reaches them through here.
//
// What frame reloading asks of the bridge (a `DebuggerHook`, in practice the `PydevdBridge`):
//   callbacks.on_frame_exit   the list of callables called with a frame that ends
//   py_db                     the back end's global debugger, or None
//   stop_at(line=, thread_id=, symbol=), resume_thread(thread_id), add_breakpoint(bp),
//   remove_breakpoint(bp), breakpoints_in(), run_and_break_at(bp), wait_until_idle(),
//   stop_only(bp, thread_id), drop_stops(thread_id)
// and of the module that defines it: `Breakpoint(file=, line=, func_name=, condition=,
// expression=, hit_condition=)`.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::frame_reload::services {

namespace py = pybind11;

// The engine's debugger bridge; AssertionError when the engine has none.
py::object bridge();

// A new breakpoint record of the bridge's module.
py::object make_breakpoint(py::handle bridge, py::handle file, long line, py::handle func_name,
                           py::handle condition, py::handle expression, py::handle hit_condition);

// The bridge's commands, by the names above.
void stop_at(py::handle bridge, long line, long thread_id, py::handle symbol);
void resume_thread(py::handle bridge, long thread_id);
void stop_only(py::handle bridge, py::handle breakpoint, long thread_id);
void drop_stops(py::handle bridge, long thread_id);
void add_breakpoint(py::handle bridge, py::handle breakpoint);
void remove_breakpoint(py::handle bridge, py::handle breakpoint);
py::list breakpoints_in(py::handle bridge);
void run_and_break_at(py::handle bridge, py::handle breakpoint);
void wait_until_idle(py::handle bridge);

// The bridge's list of frame-exit callables (shared by every bridge).
py::list frame_exit_callbacks(py::handle bridge);

// Runs `work` on the thread `thread_id`, which the debugger back end holds suspended, from the
// back end's wait loop (inside the trace function of the frame it holds, the only place where
// the interpreter lets a frame's line be set). Waits at most `limit` seconds: true when the
// work ran, false when it did not in time (it never runs later then). An exception of the work
// is raised here. `work` must not run Python code that could let another thread in.
bool run_on_held_thread(py::handle bridge, long thread_id, const std::function<void()>& work,
                        double limit);

// Whether the frame runs code of the debugger back end itself (its own files, as its table of
// files not to trace marks them).
bool is_back_end_frame(py::handle frame);

// The test hook slot `slot` holds a true value (only the product's own test runs set them).
bool test_hook_set(const char* slot);

// The test context's `debug` attribute is true.
bool test_debug();

}  // namespace tolcore::frame_reload::services
