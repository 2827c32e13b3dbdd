// The small types of the bridge module on which the bridge and frame reloading rely:
// `Breakpoint`, the record that names one line breakpoint of the debugger back end;
// `BreakpointNotFound`; and `DebuggerHook`, the interface frame reloading holds, with the
// `callbacks` record shared by every instance and the operation `stop_at`.
//
// A record holds no reference to the back end's own breakpoint object: `find_in` looks it up.
// Two records are equal when their lines are equal and their files are one file: paths are
// compared canonically (links resolved), as the back end keys its table by real paths.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger {

namespace py = pybind11;

// Adds Breakpoint, BreakpointNotFound and DebuggerHook (with DebuggerHook.Callbacks) to `m`.
void add_breakpoint_types(py::module_& m);

// A path (text or path object) as the back end keys its table: absolute, links and ".."
// resolved.
py::object canonical_path(py::handle path);

// The two paths (text or path objects) name one file once links and ".." are resolved.
bool same_file(py::handle a, py::handle b);

// The back end's breakpoint object for `record` in the table of `py_db`, or BreakpointNotFound.
py::object find_breakpoint(py::handle record, py::handle py_db);

// A `Breakpoint` of the bridge module with the given field values (by keyword).
py::object make_breakpoint(py::kwargs fields);

// The exception class BreakpointNotFound, for callers that catch it.
py::object breakpoint_not_found();

}  // namespace tolcore::debugger
