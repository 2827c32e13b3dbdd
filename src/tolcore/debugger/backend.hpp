// The debugger back end (pydevd) as the bridge reaches it: every name is looked up when it is
// used, never kept, so the bridge works on whatever back end the IDE brought and the engine
// never imports one itself (the back end is in sys.modules only when it started the process).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger::backend {

namespace py = pybind11;

// The back end's module `name` ("pydevd", "_pydevd_bundle.pydevd_utils", ...).
py::module_ module(const char* name);

// The back end is loaded and its global debugger is active: the test the engine makes before
// it builds a bridge. Imports nothing.
bool debugger_active();

// pydevd.get_global_debugger(), read at every call; None without a debugger.
py::object global_debugger();

// A command identifier of _pydevd_bundle.pydevd_comm_constants ("CMD_SET_BREAK", ...).
py::object command_id(const char* name);

// Hands one command to the back end's command processor on the calling thread, as the IDE's
// own commands are handed to it. `db_by_keyword` passes the debugger object as `py_db`.
void process_command(py::handle py_db, const char* command, py::object seq, py::str text,
                     bool db_by_keyword);

// The debugger takes breakpoints by id (the IDE's version command asked for it), not by line.
bool breakpoints_by_id(py::handle py_db);

}  // namespace tolcore::debugger::backend
