// The debugger commands of `PydevdBridge`: resume or step a held thread, add and remove a line
// breakpoint, wait for a breakpoint to be hit, end such a wait, make a restarted frame's thread
// stop again at a line, make a breakpoint of the engine's stop one thread once, and let a thread
// pass those again. Each reaches the back end as the IDE's own commands do: a command
// identifier, a sequence number and a text handed to the back end's command processor on the
// calling thread; nothing goes over the connection to the IDE.
//
// Breakpoint texts take the form the debugger was told to use (by line or by id, the IDE's
// choice in its version command). Tabs and line breaks in conditions and expressions travel as
// the back end's markers; a path that holds one is refused rather than sent.
//
// The wait (`run_and_break_at`) and `wait_until_idle` coordinate through the bridge's `busy`
// and `stop_requested` fields, without a lock; both waits are bounded.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger {

namespace py = pybind11;

void resume_thread(py::object bridge, py::object thread_id);
void step_return(py::object bridge, py::object thread_id);
void add_breakpoint(py::object bridge, py::object record);
void add_breakpoints(py::object bridge, py::object records);
void remove_breakpoint(py::object bridge, py::object record);
void run_and_break_at(py::object bridge, py::object record);
void wait_until_idle(py::object bridge);
void stop_at(py::object bridge, py::object line, py::object thread_id, py::object symbol);
// Makes a breakpoint of the engine's stop only the thread `thread_id`, and that thread once:
// its condition takes a mark that the thread carries from now on. The back end counts
// every thread's pass in `@HIT@`, so "the first hit" may be another thread's.
void stop_only(py::object bridge, py::object record, py::object thread_id);
// The thread `thread_id` stops at none of the breakpoints that `stop_only` made its own and it
// has not passed yet: they were for a call of its that has ended. A wait for one of them ends
// as if it had been hit.
void drop_stops(py::object bridge, py::object thread_id);

}  // namespace tolcore::debugger
